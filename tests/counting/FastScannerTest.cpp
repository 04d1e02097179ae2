// The fast scanner against the plain record-by-record one: same hits, same
// latest date, same conversion error, whatever the bytes and block sizes.
#include "counting/FastScanner.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "counting/DateDecoder.h"
#include "counting/FileOpen.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/RealLogs.h"

namespace tv {
namespace {

struct Outcome {
  int64_t hits = 0;
  DateValue date = 0;
  DayHits days;
  std::string error;  // the conversion error, when one ended the scan
};

Outcome ScanWith(FileScanner& scanner, ByteSource& source, const MatchTerms& terms) {
  Outcome o;
  try {
    const ScanResult r = scanner.Scan(source, terms);
    o.hits = r.Hits;
    o.date = r.HighDate;
    o.days = r.Days();
  } catch (const ConversionError& e) {
    o.error = e.what();
  }
  return o;
}

Outcome Plain(const std::string& bytes, const MatchTerms& terms) {
  PlainScanner plain;
  MemorySource src(bytes);
  return ScanWith(plain, src, terms);
}

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::vector<const scan::Kernels*> AllKernels() {
  std::vector<const scan::Kernels*> k = {&scan::ScalarKernels(), &scan::Sse2Kernels()};
  if (scan::Avx2Kernels()) k.push_back(scan::Avx2Kernels());
  return k;
}

std::string Show(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes.substr(0, 300)) {
    const auto c = static_cast<unsigned char>(ch);
    out += (c >= 32 && c < 127) ? std::string(1, ch) : FormatText("\\x%02x", c);
  }
  return out;
}

void ExpectSame(const Outcome& want, const Outcome& got, const std::string& what) {
  EXPECT_EQ(want.error, got.error) << what;
  if (!want.error.empty()) return;  // hits before the error do not reach the result
  EXPECT_EQ(want.hits, got.hits) << what;
  EXPECT_EQ(want.date, got.date) << what;
  EXPECT_TRUE(want.days == got.days) << what;
  EXPECT_EQ(got.days.Total(), got.hits) << what;
}

// Every kernel set at several block sizes, whole and in short reads.
void ExpectAgrees(const std::string& bytes, const MatchTerms& terms, std::initializer_list<size_t> blocks) {
  const Outcome want = Plain(bytes, terms);
  for (const scan::Kernels* k : AllKernels()) {
    for (size_t block : blocks) {
      FastScanner fast(block, *k);
      const std::string what = FormatText("kernels %s, block %zu, terms '%s' '%s', input '", k->Name, block,
                                          Show(terms.Term1).c_str(), Show(terms.Term2).c_str()) +
                               Show(bytes) + "'";
      MemorySource whole(bytes);
      ExpectSame(want, ScanWith(fast, whole, terms), what);
      MemorySource choppy(bytes, block / 3 + 1);
      ExpectSame(want, ScanWith(fast, choppy, terms), what + " in short reads");
    }
  }
}

TEST(FastScanner, AgreesOnRecordsAndDates) {
  const std::string Z(1, '\x1a');
  const struct {
    std::string bytes, t1, t2;
  } cases[] = {
      {"a\r\nb\rc\n", "BC", ""},        // a lone CR is dropped and joins the text
      {"a\r\nb\rc\n", "", ""},          // two records
      {"a\nb" + Z + "c\nd\n", "", ""},  // the rest after a byte 26 is skipped
      {"a\nb" + Z + "c\nd\n", "C", ""},
      {"a\n" + Z + "b\nc\n", "", ""},             // a byte 26 first in a record ends the file
      {"a\nb" + Z + "c" + Z + "d\ne\n", "", ""},  // a second byte 26 in the skipped rest ends it too
      {"x\r" + Z + "y\nz\n", "", ""},             // CR then 26: an empty record, not the end
      {"last line\r", "LINE", ""},                // a CR last in the file
      {"get /index.htm 200\n", "GET /INDEX", ""},
      {"x] [01/JAN/2009:00:00:00]\n", "", ""},
      {"[01/JAN] x\n", "", ""},  // the year ' X' is no integer
      // clang-format off
      {"[5/Oct/2000:10:00:00 +0000]\n", "", ""},
      {"[10/Oct/00:13:55:36]\n", "", ""},
      {"[01/jan/$7d0]\n", "", ""},
      {"[31/APR/2009:00:00:00]\n[10/Oct/2000:13:55:36 -0700]\n", "", ""},
      {"[ 5/Oct/2000:09:00:00 +0000]\r\n", "", ""},
      // clang-format on
      {"[01/JAN/2001]\r\n", "", ""},  // the stamp ends before the CR
      {"[01/JAN/201\r\n]", "", ""},
      {"[01/JAN/20]\r\n", "", ""},                   // the error text holds no CR
      {"[01/JA\rN/2001:x]\n", "", ""},               // the CR is not part of the stamp
      {"[01/JAN/2001" + Z + "]\n", "", ""},          // cut before the "]": no date
      {"\xc9t\xe9 \xc9\n\xe9t\xe9\n", "\xc9T", ""},  // other bytes are not folded
      {"vadevid.exe/ HTTP [01/feb/2010:x\nVADEVID.EXE/ http\n", "vadevid.exe/ HTTP", ""},
      {"ab\ncd\n", "AB", "CD"},  // both terms in one record only
      {"abcd\n", "", "CD"},
      {"a\rb\na\nb\n", "a\rb", ""},  // a term with a CR, LF or byte 26 never matches
      {"x" + std::string(150, 'q') + "\n" + std::string(149, 'Q'), std::string(150, 'q'),
       ""},  // longer than any padding
  };
  for (const auto& c : cases) ExpectAgrees(c.bytes, MakeTerms(c.t1, c.t2), {1, 2, 3, 5, 8, 64, 1 << 16});
}

// A day text above 31 is an impossible day (date 0) and must not stand for a
// real day that follows it, whatever path the record takes.
TEST(FastScanner, ImpossibleDaysDoNotHideTheRealDayAfterThem) {
  const struct {
    const char* bytes;
    DateValue date;
  } cases[] = {
      {"GET [33/Jan/2000:00:00:00 +0000]\nGET [01/Feb/2000:00:00:00 +0000]\n", *MakeDate(2000, 2, 1)},
      {"GET [65/Dec/2008:00:00:00 +0000]\nGET [01/Jan/2009:00:00:00 +0000]\n", *MakeDate(2009, 1, 1)},
      {"GET [97/Oct/2008]\nGET [01/Jan/2009]\r\n", *MakeDate(2009, 1, 1)},
  };
  const MatchTerms termSets[] = {MakeTerms("get", ""), MakeTerms("", ""), MakeTerms("", "get")};
  for (const auto& c : cases) {
    for (const MatchTerms& terms : termSets) {
      const std::string what = Show(c.bytes) + " with terms '" + terms.Term1 + "' '" + terms.Term2 + "'";
      for (const scan::Kernels* k : AllKernels()) {
        FastScanner fast(FastScanner::kDefaultBlock, *k);
        MemorySource src(c.bytes);
        const ScanResult r = fast.Scan(src, terms);
        EXPECT_EQ(r.Hits, 2) << what << ", kernels " << k->Name;
        EXPECT_EQ(r.HighDate, c.date) << what << ", kernels " << k->Name;
      }
      ExpectAgrees(c.bytes, terms, {7, 1 << 16});
    }
  }
}

// Every day text of two characters (00 to 99, and " 0" to " 9") of every month,
// followed on the next line by the 1st of each of the three months after it.
TEST(FastScanner, AgreesOnEveryDayTextBeforeARealDay) {
  std::vector<std::string> days;
  for (int d = 0; d < 100; ++d) days.push_back(FormatText("%02d", d));
  for (int d = 0; d < 10; ++d) days.push_back(FormatText(" %d", d));
  PlainScanner plain(256);
  std::vector<std::unique_ptr<FastScanner>> fast;
  for (const scan::Kernels* k : AllKernels()) fast.push_back(std::make_unique<FastScanner>(4096, *k));
  for (const MatchTerms& terms : {MakeTerms("get", ""), MakeTerms("", "")}) {
    for (int month = 0; month < 12; ++month) {
      for (const std::string& day : days) {
        for (int ahead = 1; ahead <= 3; ++ahead) {
          const int next = month + ahead;
          const std::string bytes =
              FormatText("GET [%s/%s/2008:12:00:00 +0000]\nGET [01/%s/%d:00:00:00 +0000]\n", day.c_str(),
                         kMonthNames[month], kMonthNames[next % 12], 2008 + next / 12);
          MemorySource ref(bytes);
          const Outcome want = ScanWith(plain, ref, terms);
          for (const auto& scanner : fast) {
            MemorySource src(bytes);
            ExpectSame(want, ScanWith(*scanner, src, terms), Show(bytes) + " with term 1 '" + terms.Term1 + "'");
          }
          if (HasFailure()) return;  // one clear report
        }
      }
    }
  }
}

// The decoder's one-day cache against ExtractLogDate, for every ordered pair
// of stamps over two years, every month and every two-character day text: an
// impossible day decoded just before a real one must not stand for it.
TEST(DateDecoder, EveryStampAfterEveryOtherDecodesAsExtractLogDate) {
  std::vector<std::string> stamps;
  std::vector<DateValue> want;
  for (const int year : {2008, 2009}) {
    for (const char* month : kMonthNames) {
      for (int d = 0; d < 110; ++d) {
        const std::string day = d < 100 ? FormatText("%02d", d) : FormatText(" %d", d - 100);
        stamps.push_back(FormatText("%s/%s/%d", day.c_str(), month, year));
        want.push_back(ExtractLogDate(AsciiUpperText("[" + stamps.back() + "]")));
      }
    }
  }
  scan::DateDecoder dates;
  for (const std::string& before : stamps) {
    for (size_t i = 0; i < stamps.size(); ++i) {
      dates.OfStamp(before.data(), before.size());
      const DateValue got = dates.OfStamp(stamps[i].data(), stamps[i].size());
      if (got != want[i]) {
        ADD_FAILURE() << stamps[i] << " after " << before << ": " << got << ", not " << want[i];
        return;
      }
    }
  }
}

// A random log-like text: stamps good and bad, brackets, both cases, non-ASCII
// bytes, and every kind of line end.
std::string RandomText(std::mt19937_64& rng, bool withBadStamps, size_t lines, size_t longLine) {
  static const char* const kPieces[] = {"GET /",
                                        "get /",
                                        "vadevid.exe/ HTTP",
                                        "VaDeVid.EXE/ http",
                                        " HTTP/1.1\" 200 ",
                                        "Mozilla/5.0 ",
                                        "[",
                                        "]",
                                        "[Mozilla]",
                                        "[ 5/Oct/2000:09:00:00 +0000]",
                                        "[31/APR/2009:",
                                        "[01/jan/$7d0]",
                                        "\xc9",
                                        "\xe9",
                                        "\xff",
                                        "\x80",
                                        " ",
                                        "  ",
                                        "\t",
                                        "abc",
                                        "ABC",
                                        "aBc",
                                        "-",
                                        "/",
                                        ".",
                                        "x",
                                        "X",
                                        "\x1a",
                                        "\r"};
  static const char* const kBad[] = {"[01/JAN] x", "[10/Oct/00:13:55:36]", "[01/Feb/20x1:"};
  static const char* const kMon[] = {"Jan", "feb", "MAR", "Apr", "may", "Jun",
                                     "Jul", "AUG", "Sep", "oct", "Nov", "Dec"};
  std::uniform_int_distribution<int> pick(0, 999);
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    const int pieces = pick(rng) % 12;
    for (int j = 0; j < pieces; ++j) {
      const int r = pick(rng);
      if (r < 120) {
        s += FormatText("[%02d/%s/%04d:12:00:00 +0000]", 1 + pick(rng) % 31, kMon[pick(rng) % 12],
                        1890 + pick(rng) % 140);
      } else if (withBadStamps && r < 128) {
        s += kBad[pick(rng) % 3];
      } else if (r < 135) {
        s += kPieces[27 + pick(rng) % 2];  // a stray byte 26 or CR
      } else {
        s += kPieces[pick(rng) % 27];
      }
    }
    if (longLine && pick(rng) < 20) s += std::string(longLine, "ab\xe9x"[pick(rng) % 4]);
    const int end = pick(rng);
    s += end < 700 ? "\n" : end < 930 ? "\r\n" : end < 960 ? "\r" : end < 975 ? "\r\r\n" : end < 985 ? "\x1a\n" : "";
  }
  return s;
}

MatchTerms RandomTerms(std::mt19937_64& rng, const std::string& text) {
  std::uniform_int_distribution<int> pick(0, 999);
  auto one = [&]() -> std::string {
    const int r = pick(rng);
    if (r < 150) return "";
    if (r < 200) return "  ";
    const auto len = static_cast<size_t>(1 + pick(rng) % 40);
    if (text.size() <= len) return text;
    std::string t = text.substr(static_cast<size_t>(pick(rng)) % (text.size() - len), len);
    for (char& c : t)
      if (pick(rng) < 300) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  return MakeTerms(one(), one());
}

TEST(FastScanner, AgreesOnRandomTexts) {
  std::mt19937_64 rng(20261222);
  for (int round = 0; round < 400; ++round) {
    const bool bad = round % 5 == 0;
    const std::string text = RandomText(rng, bad, size_t(1 + round % 40), round % 3 == 0 ? 70 : 0);
    const MatchTerms terms = RandomTerms(rng, text);
    ExpectAgrees(text, terms, {1, 7, 31, 64, 250, 4096});
    if (HasFailure()) return;  // one clear report, not hundreds
  }
}

// Lines many times the buffer size go through in pieces; the terms and the
// stamp may sit on any seam.
TEST(FastScanner, AgreesOnLinesLongerThanTheBuffer) {
  std::mt19937_64 rng(7);
  auto word = [&](size_t len, const char* alphabet) {
    std::string w;
    while (w.size() < len) w += alphabet[rng() % std::strlen(alphabet)];
    return w;
  };
  for (int round = 0; round < 150; ++round) {
    const std::string t1 = word(1 + rng() % 12, "abXY/"), t2 = round % 3 ? word(1 + rng() % 30, "aBxy") : "";
    std::string text;
    for (int line = 0, lines = 1 + int(rng() % 4); line < lines; ++line) {
      std::string l = word(300 + rng() % 4000, round % 5 ? "abxy/ " : "abxy/ \r");
      if (rng() % 2) l.insert(rng() % l.size(), round % 7 ? "[09/feb/2011:1" : "[09/feb/20x1:1");
      if (rng() % 4) l.insert(rng() % l.size(), rng() % 2 ? "]" : "[");
      for (const std::string* t : {&t1, &t2})
        if (rng() % 3) l.insert(rng() % l.size(), *t);
      if (round % 11 == 0) l.insert(rng() % l.size(), 1, '\x1a');
      text += l + (rng() % 3 == 0 ? "\r\n" : "\n");
    }
    if (rng() % 2) text.pop_back();
    ExpectAgrees(text, MakeTerms(t1, t2), {100, 128, 333, 1000});
    if (HasFailure()) return;
  }
  // A term of 40 bytes on the seam of two pieces, at every split.
  const std::string term = word(40, "abcdefghij");
  for (size_t block : {size_t(333), size_t(1000)})
    for (size_t j = 1; j < term.size(); ++j)
      ExpectAgrees(std::string(2 * block - j, 'x') + term + std::string(500, 'y') + "\n", MakeTerms(term, ""), {block});
  // A stamp cut short by the end of a long CRLF line: the CR is not in it.
  ExpectAgrees(std::string(5000, 'x') + "[09/feb/20]\r\n", MakeTerms("", ""), {333, 1000});
}

TEST(FastScanner, AgreesOnTheRealLogs) {
  std::vector<std::filesystem::path> logs;
  ASSERT_TRUE(test::FindRealLogs(logs));
  const std::pair<const char*, const char*> terms[] = {{"GET /", ""},   {"http/1.1\" 200", "mozilla"},
                                                       {"", ""},        {".gif", "aug"},
                                                       {"", "windows"}, {"nothing-like-this", ""}};
  for (const auto& log : logs) {
    std::ifstream in(log, std::ios::binary);
    const std::string lf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& [t1, t2] : terms) {
      const MatchTerms mt = MakeTerms(t1, t2);
      for (const std::string* bytes : {&lf, static_cast<const std::string*>(&crlf)}) {
        const Outcome want = Plain(*bytes, mt);
        FastScanner fast(4096);
        MemorySource src(*bytes);
        ExpectSame(want, ScanWith(fast, src, mt), log.filename().string() + " with '" + t1 + "' '" + t2 + "'");
      }
    }
    // And straight from the file, as the run reads it.
    UniqueFd fd = OpenLogFile(log.string());
    FdSource src(fd.Get());
    FastScanner fast;
    ExpectSame(Plain(lf, MakeTerms("GET /", "")), ScanWith(fast, src, MakeTerms("GET /", "")), log.string());
  }
}

TEST(FastScanner, OneBufferServesManyFiles) {
  FastScanner fast(64);
  const MatchTerms terms = MakeTerms("hit", "");
  for (int i = 0; i < 3; ++i) {
    MemorySource src(std::string(200, 'x') + " hit [02/Jan/2001:x]\nhit\n" + std::string(size_t(i) * 50, 'y'));
    const ScanResult r = fast.Scan(src, terms);
    EXPECT_EQ(r.Hits, 2);
    EXPECT_EQ(r.HighDate, *MakeDate(2001, 1, 2));
  }
}

}  // namespace
}  // namespace tv
