#include "counting/FastScanner.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

// The kernels may read this far beyond the bytes they are given.
constexpr size_t kPad = 128;

// How common each byte (ASCII letters folded) is in access logs, 0 for never
// seen; measured once on a few public logs. The rarest bytes of a term make the
// best prefilter.
// clang-format off
constexpr std::array<uint8_t, 256> kByteScore = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   165, 0,   0,   0,   0,   0,   //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
    210, 57,  185, 31,  22,  121, 122, 67,  145, 145, 9,   144, 123, 189, 199, 201,  //
    209, 202, 198, 184, 184, 185, 177, 180, 176, 173, 187, 149, 0,   131, 0,   116,  //
    80,  187, 161, 177, 161, 193, 161, 182, 179, 183, 141, 157, 181, 182, 177, 188,  //
    187, 119, 181, 186, 198, 164, 147, 165, 156, 153, 141, 165, 42,  165, 0,   151,  //
    0,   187, 161, 177, 161, 193, 161, 182, 179, 183, 141, 157, 181, 182, 177, 188,  //
    187, 119, 181, 186, 198, 164, 147, 165, 156, 153, 141, 0,   0,   0,   29,  0,    //
};
// clang-format on

bool IsUpperLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// A match term with the two offsets its candidates are found by.
struct Needle {
  std::string Term;  // upper-cased, as the record is compared after folding
  scan::BytePair Pair;
};

Needle MakeNeedle(const std::string& term) {
  Needle n{term, {}};
  if (term.empty()) return n;
  auto score = [&](size_t i) { return kByteScore[uint8_t(term[i])]; };
  size_t a = 0;
  for (size_t i = 1; i < term.size(); ++i)
    if (score(i) < score(a)) a = i;
  // The second offset: the rarest other byte value, else any other offset.
  size_t b = a;
  for (size_t i = 0; i < term.size(); ++i) {
    if (i == a) continue;
    const bool distinct = term[i] != term[a];
    const bool bDistinct = b != a && term[b] != term[a];
    if (b == a || (distinct && !bDistinct) || (distinct == bDistinct && score(i) < score(b))) b = i;
  }
  auto set = [](size_t off, uint8_t c, size_t& o, uint8_t& byte, uint8_t& orMask) {
    o = off;
    orMask = IsUpperLetter(c) ? 0x20 : 0;
    byte = uint8_t(c | orMask);
  };
  set(a, uint8_t(term[a]), n.Pair.Off1, n.Pair.Byte1, n.Pair.Or1);
  set(b, uint8_t(term[b]), n.Pair.Off2, n.Pair.Byte2, n.Pair.Or2);
  return n;
}

bool EqualFolded(const char* p, const std::string& term) {
  for (size_t k = 0; k < term.size(); ++k)
    if (AsciiUpper(p[k]) != term[k]) return false;
  return true;
}

// First folded occurrence of the term in [p, e); the bytes after e are readable.
const char* FindTerm(const scan::Kernels& k, const Needle& n, const char* p, const char* e) {
  const size_t len = n.Term.size();
  if (size_t(e - p) < len) return nullptr;
  const char* last = e - len;
  while (p <= last) {
    const char* q = k.FindPair(p, last, n.Pair);
    if (!q) return nullptr;
    if (EqualFolded(q, n.Term)) return q;
    p = q + 1;
  }
  return nullptr;
}

// A record's line holds none of the bytes of a line end or byte 26, so a term
// with one of them never matches.
bool HasLineByte(const std::string& term) {
  return term.find_first_of(std::string_view("\r\n\x1a", 3)) != std::string::npos;
}

// ExtractLogDate for clean records, with a quick path for the usual digits.
class DateReader {
 public:
  // The date of a record with no CR or byte 26, taken straight from the block.
  DateValue OfRecord(const char* s, const char* e) {
    const size_t n = size_t(e - s);
    const char* open = static_cast<const char*>(std::memchr(s, '[', n));
    if (!open || std::memchr(s, ']', size_t(open - s))) return 0;
    const char* stamp = open + 1;
    if (!std::memchr(stamp, ']', size_t(e - stamp))) return 0;
    return OfStamp(stamp, std::min<size_t>(11, size_t(e - stamp)));
  }

  // The up to 11 bytes after the first "[" of a record whose first "]" comes later.
  DateValue OfStamp(const char* s, size_t n) {
    if (n == 11) {
      const int month = Month(s + 3);
      if (month == 0) return 0;
      const auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (digit(s[7]) && digit(s[8]) && digit(s[9]) && digit(s[10]) && digit(s[1]) && (digit(s[0]) || s[0] == ' ')) {
        const int year = (s[7] - '0') * 1000 + (s[8] - '0') * 100 + (s[9] - '0') * 10 + (s[10] - '0');
        const int day = (s[0] == ' ' ? 0 : (s[0] - '0') * 10) + (s[1] - '0');
        return Encode(year, month, day);
      }
    }
    // Anything unusual goes through ExtractLogDate itself, on a folded stand-in
    // line that has the same first brackets and the same stamp.
    char line[13];
    line[0] = '[';
    for (size_t i = 0; i < n; ++i) line[1 + i] = AsciiUpper(s[i]);
    line[1 + n] = ']';
    return ExtractLogDate(std::string_view(line, n + 1 + (n == 11 ? 1 : 0)));
  }

 private:
  static int Month(const char* s) {
    static constexpr char kNames[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    const char a = AsciiUpper(s[0]), b = AsciiUpper(s[1]), c = AsciiUpper(s[2]);
    for (int m = 0; m < 12; ++m)
      if (kNames[3 * m] == a && kNames[3 * m + 1] == b && kNames[3 * m + 2] == c) return m + 1;
    return 0;
  }

  // Neighbouring records nearly always share their day. The key is exact for
  // every year of four digits, month 1 to 12 and day text 0 to 99, so an
  // impossible day never stands for a real one.
  DateValue Encode(int year, int month, int day) {
    const int key = (year * 100 + month) * 100 + day;
    if (key != lastKey_) {
      lastKey_ = key;
      lastValue_ = MakeDate(year, month, day).value_or(0);
    }
    return lastValue_;
  }
  int lastKey_ = -1;
  DateValue lastValue_ = 0;
};

// One record read the exact slow way from its raw line bytes (without the LF),
// fed in one or more pieces: CRs dropped, cut at a byte 26. Keeps only what the
// hit test and the date need, so a line of any length takes bounded memory.
class SlowRecord {
 public:
  SlowRecord(const MatchTerms& terms, const scan::Kernels& kernels)
      : terms_(terms),
        k_(kernels),
        n1_(MakeNeedle(terms.Term1)),
        n2_(MakeNeedle(terms.Term2)),
        keep_(std::max({terms.Term1.size(), terms.Term2.size(), size_t(1)}) - 1) {}

  void Begin() {
    started_ = absent_ = cut_ = endsFile_ = found1_ = found2_ = closed_ = false;
    bracket_ = Bracket::None;
    stamp_.clear();
    carry_.clear();
  }

  void Feed(const char* p, size_t n) {
    if (n == 0 || endsFile_) return;
    if (!started_) {
      started_ = true;
      if (p[0] == 26) {  // a byte 26 first in a record ends the file
        absent_ = endsFile_ = true;
        return;
      }
    }
    if (cut_) {
      if (std::memchr(p, 26, n)) endsFile_ = true;
      return;
    }
    // A long piece with neither CR nor byte 26 is searched where it lies; only
    // the seam with the last piece is copied.
    if (n > 4 * keep_ + 64 && p[n - 1] != '\r' && k_.FindIrregular(p, p + n) == p + n) {
      text_.assign(carry_);
      for (size_t i = 0; i < keep_; ++i) text_.push_back(AsciiUpper(p[i]));
      const std::string_view seam(text_);
      if (!found1_ && !terms_.Term1.empty())
        found1_ = seam.find(terms_.Term1) != std::string_view::npos || FindTerm(k_, n1_, p, p + n);
      if (!found2_ && !terms_.Term2.empty())
        found2_ = seam.find(terms_.Term2) != std::string_view::npos || FindTerm(k_, n2_, p, p + n);
      ScanBrackets(std::string_view(p, n));
      carry_.clear();
      for (size_t i = n - keep_; i < n; ++i) carry_.push_back(AsciiUpper(p[i]));
      return;
    }
    text_.assign(carry_);
    const size_t fresh = text_.size();
    for (size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (c == '\r') continue;
      if (c == 26) {
        cut_ = true;
        if (std::memchr(p + i + 1, 26, n - i - 1)) endsFile_ = true;
        break;
      }
      text_.push_back(AsciiUpper(c));
    }
    const std::string_view all(text_);
    if (!found1_ && !terms_.Term1.empty()) found1_ = all.find(terms_.Term1) != std::string_view::npos;
    if (!found2_ && !terms_.Term2.empty()) found2_ = all.find(terms_.Term2) != std::string_view::npos;
    ScanBrackets(all.substr(fresh));
    carry_.assign(all.substr(all.size() - std::min(all.size(), keep_)));
  }

  bool EndsFile() const { return endsFile_; }
  bool IsHit() const {
    return started_ && !absent_ && (terms_.Term1.empty() || found1_) && (terms_.Term2.empty() || found2_);
  }
  DateValue Date(DateReader& dates) const {
    if (bracket_ != Bracket::Open || !closed_) return 0;
    return dates.OfStamp(stamp_.data(), stamp_.size());
  }

 private:
  enum class Bracket { None, Open, Dead };

  void ScanBrackets(std::string_view d) {
    size_t i = 0;
    if (bracket_ == Bracket::None) {
      const size_t j = d.find_first_of("[]");
      if (j == std::string_view::npos) return;
      if (d[j] == ']') {
        bracket_ = Bracket::Dead;
        return;
      }
      bracket_ = Bracket::Open;
      i = j + 1;
    }
    if (bracket_ != Bracket::Open) return;
    if (stamp_.size() < 11) stamp_.append(d.substr(i, 11 - stamp_.size()));
    if (!closed_) closed_ = d.find(']', i) != std::string_view::npos;
  }

  const MatchTerms& terms_;
  const scan::Kernels& k_;
  const Needle n1_, n2_;
  const size_t keep_;  // the longest term less one: enough to see a term across pieces
  bool started_ = false, absent_ = false, cut_ = false, endsFile_ = false;
  bool found1_ = false, found2_ = false, closed_ = false;
  Bracket bracket_ = Bracket::None;
  std::string stamp_, carry_, text_;
};

// The scan of one file: whole-line regions of the buffer, and lines too long for
// it handed over piece by piece.
class FileScan {
 public:
  FileScan(const scan::Kernels& kernels, const MatchTerms& terms)
      : k_(kernels),
        main_(MakeNeedle(terms.Term1.empty() ? terms.Term2 : terms.Term1)),
        other_(MakeNeedle(terms.Term1.empty() ? std::string() : terms.Term2)),
        slow_(terms, kernels) {}

  // [s, e) holds whole lines, the last one maybe without its LF at the end of
  // the file, where e[0] must not be an LF; kPad bytes after e are readable.
  // False when a byte 26 ended the file.
  bool Region(const char* s, const char* e) {
    if (main_.Term.empty()) return WalkLines<false>(s, e);
    // Where most lines are hits, walking the lines beats jumping from candidate
    // to candidate; the last stretch of the same file tells which is the case.
    while (s < e) {
      const char* cut = e - s > kStretch ? LineEnd(s + kStretch, e) : e;
      cut = After(cut, e);
      const int64_t before = Result.Hits;
      if (!(dense_ ? WalkLines<true>(s, cut) : TermRecords(s, cut))) return false;
      dense_ = (Result.Hits - before) * 1024 > cut - s;
      s = cut;
    }
    return true;
  }

  void BeginLong() { slow_.Begin(); }
  void FeedLong(const char* p, size_t n) { slow_.Feed(p, n); }
  bool LongEndsFile() const { return slow_.EndsFile(); }
  // Counts the long record; false when it ended the file.
  bool EndLong() {
    TakeSlow();
    return !slow_.EndsFile();
  }

  ScanResult Result;

 private:
  static const char* LineEnd(const char* p, const char* e) {
    const void* lf = std::memchr(p, '\n', size_t(e - p));
    return lf ? static_cast<const char*>(lf) : e;
  }
  static const char* LineStart(const char* floor, const char* p) {
    const void* lf = ::memrchr(floor, '\n', size_t(p - floor));
    return lf ? static_cast<const char*>(lf) + 1 : floor;
  }
  static const char* After(const char* le, const char* e) { return le < e ? le + 1 : e; }

  void Take(DateValue d) {
    ++Result.Hits;
    if (d > Result.HighDate) Result.HighDate = d;
  }
  void TakeSlow() {
    if (slow_.IsHit()) {
      ++Result.Hits;
      const DateValue d = slow_.Date(dates_);
      if (d > Result.HighDate) Result.HighDate = d;
    }
  }
  bool SlowLine(const char* ls, const char* le) {
    slow_.Begin();
    slow_.Feed(ls, size_t(le - ls));
    TakeSlow();
    return !slow_.EndsFile();
  }
  // A line with no lone CR and no byte 26: its record is the line less a CR before the LF.
  static const char* RecordEnd(const char* ls, const char* le) { return (le > ls && le[-1] == '\r') ? le - 1 : le; }

  // Line by line, from the offsets of the line feeds and brackets; with Filter
  // a record is a hit when it holds the terms, else every record is.
  template <bool Filter>
  bool WalkLines(const char* s, const char* e) {
    const char* ls = s;          // start of the current line
    const char* open = nullptr;  // its first "["
    bool dead = false;           // a "]" came before any "["
    bool closed = false;         // a "]" came after the first "["
    bool odd = false;            // a lone CR or a byte 26: the slow path
    auto finish = [&](const char* le) {
      if (odd) {
        if (!SlowLine(ls, le)) return false;
      } else {
        const char* re = RecordEnd(ls, le);
        if (!Filter || (FindTerm(k_, main_, ls, re) && (other_.Term.empty() || FindTerm(k_, other_, ls, re)))) {
          Take(open && closed ? dates_.OfStamp(open + 1, std::min<size_t>(11, size_t(re - open - 1))) : 0);
        }
      }
      ls = le + 1;
      open = nullptr;
      dead = closed = odd = false;
      return true;
    };
    for (const char* base = s; base < e; base += kChunk) {
      const size_t n = std::min(size_t(e - base), kChunk);
      const uint32_t* out = offsets_ + k_.Structure(base, n, offsets_);
      for (const uint32_t* o = offsets_; o < out; ++o) {
        const char* q = base + *o;
        switch (*q) {
          case '\n':
            if (!finish(q)) return false;
            break;
          case '[':
            if (!open && !dead) open = q;
            break;
          case ']':
            if (open)
              closed = true;
            else
              dead = true;
            break;
          default: odd = true;
        }
      }
    }
    return ls >= e || finish(e);
  }

  // From candidate to candidate of the first term; lines with a lone CR or a
  // byte 26 turn up in the same search and take the slow path, in file order,
  // whether or not they hold the term.
  bool TermRecords(const char* s, const char* e) {
    const size_t len = main_.Term.size();
    const char* floor = s;  // start of the first line not yet decided
    for (const char* from = s;;) {
      const char* q = k_.FindPairOrIrregular(from, e, len, main_.Pair);
      if (q == e) return true;
      const bool odd = *q == 26 || (*q == '\r' && q[1] != '\n');
      if (!odd && !EqualFolded(q, main_.Term)) {
        from = q + 1;
        continue;
      }
      const char* ls = LineStart(floor, q);
      const char* le = LineEnd(odd ? q : q + len, e);
      // Everything before q has been looked at; the rest of a hit's line not yet.
      if (odd || k_.FindIrregular(q + len, le) < le) {
        if (!SlowLine(ls, le)) return false;
      } else {
        const char* re = RecordEnd(ls, le);
        if (other_.Term.empty() || FindTerm(k_, other_, ls, re)) Take(dates_.OfRecord(ls, re));
      }
      floor = from = After(le, e);
    }
  }

  static constexpr size_t kChunk = 16384;       // offsets for 16 KiB at a time
  static constexpr ptrdiff_t kStretch = 32768;  // how often the way of search is chosen again
  const scan::Kernels& k_;
  const Needle main_, other_;
  uint32_t offsets_[kChunk + 8];
  bool dense_ = false;
  SlowRecord slow_;
  DateReader dates_;
};

void FreeAligned(char* p) { std::free(p); }

char* AllocAligned(size_t n) {
  void* p = std::aligned_alloc(64, (n + 63) / 64 * 64);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

FastScanner::FastScanner(size_t blockSize, const scan::Kernels& kernels)
    : blockSize_(std::max<size_t>(blockSize, 1)),
      kernels_(kernels),
      buffer_(AllocAligned(blockSize_ + kPad), FreeAligned) {
  // Defined bytes throughout: the kernels read past the data they are given,
  // and a memory checker would flag those reads on fresh memory.
  std::memset(buffer_.get(), 0, blockSize_ + kPad);
}

FastScanner::~FastScanner() = default;

ScanResult FastScanner::Scan(ByteSource& source, const MatchTerms& terms) {
  if (HasLineByte(terms.Term1) || HasLineByte(terms.Term2)) return PlainScanner(blockSize_).Scan(source, terms);
  FileScan scan(kernels_, terms);
  char* const buf = buffer_.get();
  const size_t cap = blockSize_;
  size_t keep = 0;      // start of an unfinished line, moved to the front
  bool inLong = false;  // a line longer than the buffer is being fed to the slow path
  bool advised = false;
  while (true) {
    const size_t n = source.Read(buf + keep, cap - keep);
    // Only a file that fills the buffer is worth the extra call for read-ahead.
    if (!advised && n == cap - keep) {
      source.AdviseSequential();
      advised = true;
    }
    if (n == 0) {
      if (inLong) {
        scan.EndLong();
      } else if (keep) {
        buf[keep] = 0;  // so that a CR last in the file reads as a lone CR
        scan.Region(buf, buf + keep);
      }
      return scan.Result;
    }
    char* const end = buf + keep + n;
    char* p = buf;
    keep = 0;
    if (inLong) {
      char* lf = static_cast<char*>(std::memchr(buf, '\n', size_t(end - buf)));
      scan.FeedLong(buf, size_t((lf ? lf : end) - buf));
      if (!lf && !scan.LongEndsFile()) continue;
      inLong = false;
      if (!scan.EndLong()) return scan.Result;
      p = lf + 1;
    }
    char* last = static_cast<char*>(::memrchr(p, '\n', size_t(end - p)));
    char* tail = last ? last + 1 : p;
    if (last && !scan.Region(p, tail)) return scan.Result;
    keep = size_t(end - tail);
    if (keep == cap) {
      scan.BeginLong();
      scan.FeedLong(buf, cap);
      if (scan.LongEndsFile()) {
        scan.EndLong();
        return scan.Result;
      }
      inLong = true;
      keep = 0;
    } else if (keep && tail != buf) {
      std::memmove(buf, tail, keep);
    }
  }
}

}  // namespace tv
