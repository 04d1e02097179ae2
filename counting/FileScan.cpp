#include "counting/FileScan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "counting/RecordBytes.h"

namespace tv::scan {

namespace {

const char* LineEnd(const char* p, const char* e) {
  const void* lf = std::memchr(p, '\n', size_t(e - p));
  return lf ? static_cast<const char*>(lf) : e;
}

const char* LineStart(const char* floor, const char* p) {
  const void* lf = ::memrchr(floor, '\n', size_t(p - floor));
  return lf ? static_cast<const char*>(lf) + 1 : floor;
}

// The start of the line after the one ending at le.
const char* After(const char* le, const char* e) { return le < e ? le + 1 : e; }

// A line [ls, le) with no slow byte: its record is the line less a CR before the LF.
const char* RecordEnd(const char* ls, const char* le) { return (le > ls && le[-1] == '\r') ? le - 1 : le; }

}  // namespace

FileScan::FileScan(const Kernels& kernels, const MatchTerms& terms)
    : kernels_(kernels),
      terms_(terms),
      main_(MakeNeedle(terms.Term1.empty() ? terms.Term2 : terms.Term1)),
      other_(MakeNeedle(terms.Term1.empty() ? std::string() : terms.Term2)),
      slow_(terms, kernels) {}

bool FileScan::Region(const char* s, const char* e) {
  if (main_.Term.empty()) return WalkLines<false>(s, e);
  // Where most lines are hits, walking the lines beats jumping from candidate
  // to candidate; the last stretch of the same file tells which is the case.
  while (s < e) {
    const char* cut = After(e - s > kStretch ? LineEnd(s + kStretch, e) : e, e);
    const int64_t before = Result.Hits;
    if (!(dense_ ? WalkLines<true>(s, cut) : TermRecords(s, cut))) return false;
    dense_ = (Result.Hits - before) * kDenseBytesPerHit > cut - s;
    s = cut;
  }
  return true;
}

void FileScan::TakeSlow() {
  if (!slow_.IsHit()) return;
  const DateValue d = slow_.Date(dates_);
  if (slow_.TooLongForRules())
    Result.TakeUnreadable(terms_, d);
  else
    Result.Take(terms_, d, slow_.Record());
}

// The slow line [ls, le); false when it ended the file.
bool FileScan::SlowLine(const char* ls, const char* le) {
  slow_.Begin();
  slow_.Feed(ls, size_t(le - ls));
  TakeSlow();
  return !slow_.EndsFile();
}

// Line by line, from the offsets of the line feeds, brackets and slow bytes;
// with Filter a record is a hit when it holds the terms, else every record is.
template <bool Filter>
bool FileScan::WalkLines(const char* s, const char* e) {
  const char* ls = s;          // start of the current line
  const char* open = nullptr;  // its first "["
  bool dead = false;           // a "]" came before any "["
  bool closed = false;         // a "]" came after the first "["
  bool slow = false;           // it holds a slow byte
  auto finish = [&](const char* le) {
    if (slow) {
      if (!SlowLine(ls, le)) return false;
    } else {
      const char* re = RecordEnd(ls, le);
      if (!Filter ||
          (FindTerm(kernels_, main_, ls, re) && (other_.Term.empty() || FindTerm(kernels_, other_, ls, re)))) {
        Take(open && closed ? dates_.OfStamp(open + 1, std::min(DateDecoder::kStampSize, size_t(re - open - 1))) : 0,
             ls, re);
      }
    }
    ls = le + 1;
    open = nullptr;
    dead = closed = slow = false;
    return true;
  };
  for (const char* base = s; base < e; base += kChunk) {
    const size_t chunk = std::min(size_t(e - base), kChunk);
    const uint32_t* out = offsets_ + kernels_.Structure(base, chunk, offsets_);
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
        default: slow = true;  // a byte 26 or a lone CR
      }
    }
  }
  return ls >= e || finish(e);
}

// From candidate to candidate of the first term; slow lines turn up in the same
// search and take the slow path, in file order, whether or not they hold the
// term.
bool FileScan::TermRecords(const char* s, const char* e) {
  const size_t termSize = main_.Term.size();
  const char* floor = s;  // start of the first line not yet decided
  for (const char* from = s;;) {
    const char* q = kernels_.FindPairOrSlowByte(from, e, termSize, main_.Pair);
    if (q == e) return true;
    const bool slow = *q == kEndOfFileByte || (*q == '\r' && q[1] != '\n');
    if (!slow && !EqualFolded(q, main_.Term)) {
      from = q + 1;
      continue;
    }
    const char* ls = LineStart(floor, q);
    const char* le = LineEnd(slow ? q : q + termSize, e);
    // Everything before q has been looked at; the rest of a hit's line not yet.
    if (slow || kernels_.FindSlowByte(q + termSize, le) < le) {
      if (!SlowLine(ls, le)) return false;
    } else {
      const char* re = RecordEnd(ls, le);
      if (other_.Term.empty() || FindTerm(kernels_, other_, ls, re)) Take(dates_.OfRecord(ls, re), ls, re);
    }
    floor = from = After(le, e);
  }
}

}  // namespace tv::scan
