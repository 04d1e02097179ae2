// The hits per day of a count run: the day each hit's stamp names, the same
// through every reader (plain and fast scanner, pieces, workers, compressed
// files), and a range of days that decides which hits count at all.
#include "counting/DayHits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "counting/FastScanner.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/Compress.h"
#include "tests/counting/FakeRun.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::FakeRun;
using test::TempDir;

// Builds a log line that matches the run's search and differs from other hits only in its day. At
// 76 characters it is longer than FastScanner's 64-byte block and the 7-byte pieces in
// EveryReader, so those edges fall inside records.
std::string Hit(const std::string& stamp) {
  return "10.0.0.1 - - [" + stamp + ":13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" 200 5";
}
const std::string kMiss = "10.0.0.1 - - [01/Jan/2024:00:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 5";
// Carries the searched text but no bracketed stamp, so it counts as a hit and lands in the undated
// count.
const std::string kUndated = "GET /vadevid.exe/ HTTP/1.1 with no stamp";

// "2024-02-29 3" per day with hits, then "undated N"; or the failure.
std::vector<std::string> DaysOf(const RunOutcome& o) {
  std::vector<std::string> out;
  for (const DayCount& d : o.Days.Days()) out.push_back(IsoDayText(d.Day) + " " + std::to_string(d.Hits));
  // Added even when the count is zero, so a successful run never gives an empty list, and a run
  // without dated hits gives just "undated 0".
  out.push_back("undated " + std::to_string(o.Days.Undated()));
  return out;
}

// Runs one count over the folder and turns any exception into a one-element list, so a failure
// compares with the expected lines like any result. `kept` is filled only on success; after a
// failure the caller's outcome is untouched.
std::vector<std::string> DaysRun(const std::string& folder, const RunOptions& options,
                                 std::optional<DayRange> range = std::nullopt, RunOutcome* kept = nullptr) {
  FakeRun host;
  host.folder = folder;
  try {
    RunRequest request = host.Request(options);
    request.Days = range;
    const RunOutcome o = tv::RunCount(request, host);
    int64_t sum = o.Days.Total();
    EXPECT_EQ(sum, o.TotalHits) << "the days and the undated add up to the total";
    if (kept) *kept = o;
    return DaysOf(o);
  } catch (const std::exception& e) {
    return {"failure: " + FailureMessage(e)};
  }
}

struct Reader {
  std::string name;
  RunOptions options;
};

// Builds 19 setups: three job counts by three piece sizes by two scanners, and then the defaults.
// Element 0 (one job, 7-byte pieces, fast scanner) is the baseline of
// ManyFilesAndPiecesGiveTheSameDays, so the loop order matters.
std::vector<Reader> EveryReader() {
  std::vector<Reader> readers;
  for (const unsigned jobs : {1u, 2u, 5u})
    for (const uint64_t piece : {uint64_t(7), uint64_t(300), RunOptions{}.PieceSize})
      for (const bool fast : {true, false}) {
        RunOptions o;
        o.Jobs = jobs;
        o.PieceSize = piece;
        // `fast` is captured by value because the factory is called long after the loop variable
        // is gone. Each call makes a new scanner, so workers don't get a shared one from here.
        o.MakeScanner = [fast]() -> std::unique_ptr<FileScanner> {
          if (fast) return std::make_unique<FastScanner>(64);
          return std::make_unique<PlainScanner>(7);
        };
        readers.push_back(
            {"jobs " + std::to_string(jobs) + ", piece " + std::to_string(piece) + (fast ? ", fast" : ", plain"), o});
      }
  readers.push_back({"defaults", {}});
  return readers;
}

// Each case runs over a plain file and, unless it must fail, two compressed copies. The less
// obvious results: 30/Dec/1899 is day 0 and so counts as undated; text after a byte 26 within a
// line is dropped, hit and all; and a year that is no number fails the whole run, where an
// impossible day is merely undated.
TEST(DayHits, KnownDaysThroughEveryReader) {
  const std::string Z(1, '\x1a');
  // clang-format off
  const struct {
    const char* what;
    // Each line gets "\n" appended when the file is written, so an entry ending in "\r" becomes a
    // CRLF line.
    std::vector<std::string> lines;
    std::vector<std::string> days;  // what the whole run gives, over the file and its compressed copies
  } cases[] = {
      {"a year's end and a leap day",
       {Hit("30/Dec/2023"), Hit("31/Dec/2023"), Hit("31/Dec/2023"), kMiss, Hit("01/Jan/2024"), Hit("28/Feb/2024"),
        Hit("29/Feb/2024"), Hit("29/Feb/2024"), Hit("01/Mar/2024")},
       {"2023-12-30 1", "2023-12-31 2", "2024-01-01 1", "2024-02-28 1", "2024-02-29 2", "2024-03-01 1", "undated 0"}},
      {"out of order, as rotated logs put together",
       {Hit("05/May/2009"), Hit("01/May/2009"), Hit("05/May/2009"), Hit("03/Apr/2008"), Hit("01/May/2009")},
       {"2008-04-03 1", "2009-05-01 2", "2009-05-05 2", "undated 0"}},
      {"days that do not exist and hits with no stamp are undated",
       {Hit("29/Feb/2023"), Hit("31/Apr/2024"), Hit("00/Jan/2024"), kUndated, "[10/Foo/2024] vadevid.exe/ HTTP",
        Hit("28/Feb/2023")},
       {"2023-02-28 1", "undated 5"}},
      {"days before the zero date and at its ends",
       {Hit("01/Jan/1800"), Hit("30/Dec/1899"), Hit("31/Dec/1899"), Hit("31/Dec/9999")},
       {"1800-01-01 1", "1899-12-31 1", "9999-12-31 1", "undated 1"}},
      {"CRLF line ends and a lone CR",
       {Hit("10/Oct/2000") + "\r", Hit("11/Oct/2000") + "\r", "x\r" + Hit("11/Oct/2000")},
       {"2000-10-10 1", "2000-10-11 2", "undated 0"}},
      {"a byte 26 ends a record, and at a record's start the file",
       {Hit("10/Oct/2000"), Hit("11/Oct/2000") + Z + Hit("01/Jan/2001"), Hit("12/Oct/2000"), Z + Hit("13/Oct/2000"),
        Hit("14/Oct/2000")},
       {"2000-10-10 1", "2000-10-11 1", "2000-10-12 1", "undated 0"}},
      {"a year that is no number ends the run",
       {Hit("10/Oct/2000"), Hit("10/Oct/20x0")},
       {"failure: '20X0' is not a valid integer value"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    TempDir dir;
    dir.Write("a.log", text);
    std::vector<std::string> want = c.days;
    // The compressed copies hold the same hits: each day counts three times.
    if (want.size() > 1 || want[0].rfind("failure", 0) != 0) {
      // A case that expects a failure gets no copies, since its message has no count to triple.
      dir.Write("b.gz.log", test::Compress(Compression::Gzip, text));
      dir.Write("c.zst.log", test::Compress(Compression::Zstd, text));
      for (std::string& d : want) {
        // The last space splits off the count in both kinds of line: "2023-12-31 2" becomes
        // "2023-12-31 6", and "undated 0" stays as it is.
        const size_t space = d.rfind(' ');
        d = d.substr(0, space + 1) + std::to_string(3 * std::stoll(d.substr(space + 1)));
      }
    }
    for (const Reader& r : EveryReader()) EXPECT_EQ(DaysRun(dir.Path(), r.options), want) << c.what << ", " << r.name;
  }
}

// Many days over many files: the days never depend on how the run was split.
TEST(DayHits, ManyFilesAndPiecesGiveTheSameDays) {
  std::mt19937 rng(7);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  TempDir dir;
  std::map<std::string, int64_t> want;
  for (int f = 0; f < 9; ++f) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      // Days stop at 28 so that each stamp is a real date in every month. Three years give 3 * 12
      // * 28 = 1008 possible days.
      const int day = int(rng() % 28) + 1, month = int(rng() % 12), year = 2020 + int(rng() % 3);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d/%s/%d", day, kMonths[month], year);
      // About two lines in three are hits, and about one in four ends in CRLF.
      text += (rng() % 3 ? Hit(stamp) : kMiss) + (rng() % 4 ? "\n" : "\r\n");
    }
    dir.Write(FormatText("f%d.log", f), text);
  }
  const std::vector<std::string> sequential = DaysRun(dir.Path(), EveryReader()[0].options);
  // Guards the comparison below: if every reader failed alike, their one-element lists would still
  // be equal. More than 300 entries shows that the baseline really counted.
  ASSERT_GT(sequential.size(), 300u);
  for (const Reader& r : EveryReader()) EXPECT_EQ(DaysRun(dir.Path(), r.options), sequential) << r.name;
}

TEST(DayHits, ARangeCountsOnlyItsDaysAndNoUndatedHit) {
  TempDir dir;
  dir.Write("a.log", Hit("31/Dec/2023") + "\n" + Hit("01/Jan/2024") + "\n" + kUndated + "\n" + Hit("15/Jan/2024") +
                         "\n" + Hit("31/Jan/2024") + "\n" + Hit("01/Feb/2024") + "\n");
  dir.Write("b.log", Hit("20/Jan/2024") + "\n");
  dir.Write("c.log", Hit("01/Feb/2024") + "\n");
  // Dereferences without a check, so the literals passed in must be valid days.
  const auto day = [](const char* iso) { return *ParseIsoDay(iso); };
  // clang-format off
  const struct {
    const char* what;
    DayRange range;
    std::vector<std::string> days;
    // The latest day with a hit inside the range, or null when the range has no hits.
    const char* highDate;
    // Expected hits of a.log, b.log and c.log, in that order. For January, a.log has the 1st, 15th
    // and 31st, b.log the 20th and c.log none: {3, 1, 0}.
    std::vector<int64_t> files;
  } cases[] = {
      {"first and last day included", {day("2024-01-01"), day("2024-01-31")},
       {"2024-01-01 1", "2024-01-15 1", "2024-01-20 1", "2024-01-31 1", "undated 0"}, "2024-01-31", {3, 1, 0}},
      {"one day",                     {day("2024-02-01"), day("2024-02-01")},
       {"2024-02-01 2", "undated 0"}, "2024-02-01", {1, 0, 1}},
      {"only a first day",            {day("2024-01-31"), DayRange{}.Last},
       {"2024-01-31 1", "2024-02-01 2", "undated 0"}, "2024-02-01", {2, 0, 1}},
      {"only a last day",             {DayRange{}.First, day("2023-12-31")},
       {"2023-12-31 1", "undated 0"}, "2023-12-31", {1, 0, 0}},
      {"a range with no hits",        {day("2024-01-02"), day("2024-01-14")},
       {"undated 0"}, nullptr, {0, 0, 0}},
  };
  // clang-format on
  for (const auto& c : cases)
    for (const Reader& r : EveryReader()) {
      // New for each reader, so a failed run can't pass with the outcome of the one before it.
      RunOutcome o;
      EXPECT_EQ(DaysRun(dir.Path(), r.options, c.range, &o), c.days) << c.what << ", " << r.name;
      // HighDate 0 means no dated hit and is mapped to an empty text; IsoDayText would otherwise
      // show it as 1899-12-30.
      EXPECT_EQ(o.HighDate == 0 ? std::string() : IsoDayText(static_cast<DayNumber>(o.HighDate)),
                c.highDate ? c.highDate : "")
          << c.what;
      std::map<std::string, int64_t> files;  // the listing's order is the folder's
      for (const FileHits& f : o.Files) files[f.Name] = f.Hits;
      // Comparing whole maps also requires that files without a hit in the range are still listed,
      // with 0.
      EXPECT_EQ(files,
                (std::map<std::string, int64_t>{{"a.log", c.files[0]}, {"b.log", c.files[1]}, {"c.log", c.files[2]}}))
          << c.what << ", " << r.name;
      EXPECT_EQ(o.OffersSave(), c.highDate != nullptr) << c.what;
    }
}

// Added one by one in any order, or merged from parts: the same days.
TEST(DayHits, AnyOrderAndAnyMergeGiveTheSameDays) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    std::map<DayNumber, int64_t> want;
    int64_t undated = 0;
    // `whole` gets every day directly, while `parts` share the same days at random, so merging the
    // parts must rebuild `whole`.
    DayHits whole, parts[3];
    // Some rounds with few days, some with more than wait to be sorted in
    // at once, read now and then on the way.
    const DayNumber spread = round % 2 ? 40 : 3000;
    for (int i = 0, n = int(rng() % (round % 2 ? 300 : 6000)); i < n; ++i) {
      // One draw in five gives -1, 0 or 1, which mixes days around the zero date with the large
      // ones.
      const DayNumber day =
          rng() % 5 ? DayNumber(40000 + DayNumber(rng() % unsigned(spread))) : DayNumber(rng() % 3) - 1;
      // Keeps the expected result by the rule under test: day 0 is undated, and negative days are
      // ordinary days.
      day == 0 ? ++undated : ++want[day];
      whole.Add(day);
      parts[rng() % 3].Add(day);
      if (rng() % 700 == 0) {
        // The total includes undated hits, so after step i it is i + 1 whatever the days were.
        EXPECT_EQ(whole.Total(), i + 1);
      }
    }
    DayHits merged;
    // Merged out of order, since the result must not depend on which part comes first.
    for (const int k : {2, 0, 1}) merged.Merge(parts[k]);
    std::vector<DayCount> expected;
    // The map iterates by ascending day, the order Days() must give.
    for (const auto& [day, hits] : want) expected.push_back({day, hits});
    EXPECT_EQ(whole.Days(), expected);
    EXPECT_EQ(whole.Undated(), undated);
    EXPECT_EQ(merged, whole);
  }
}

// A log of a million days out of order (lines sorted by anything but time):
// every day once, in order, with its hits. (What it costs: bench/days.sh,
// whose "shuffled" log is such a one.)
TEST(DayHits, AMillionDaysInAnyOrder) {
  constexpr DayNumber kDays = 1000000;
  std::vector<DayNumber> shuffled(kDays);
  // Starts at 1 because day 0 would count as undated.
  for (DayNumber i = 0; i < kDays; ++i) shuffled[size_t(i)] = i + 1;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  // clang-format off
  const struct { const char* what; std::function<DayNumber(DayNumber)> day; } orders[] = {
      {"newest first",              [](DayNumber i) { return kDays - i; }},
      {"shuffled",                  [&](DayNumber i) { return shuffled[size_t(i)]; }},
      {"two logs interleaved",      [](DayNumber i) { return i % 2 ? kDays - i / 2 : i / 2 + 1; }},
  };
  // clang-format on
  for (const auto& o : orders) {
    DayHits h;
    for (DayNumber i = 0; i < kDays; ++i) {
      // Each order visits every day once. The interleaved one runs 1, 1000000, 2, 999999 and so on
      // until both halves meet at 500000 and 500001.
      h.Add(o.day(i));
      if (i % 3 == 0) h.Add(o.day(i));  // the same day again, right after
    }
    const std::vector<DayCount>& days = h.Days();
    // Stops the test on a wrong size; with the size right, the loop below proves that no day is
    // missing or repeated.
    ASSERT_EQ(days.size(), size_t(kDays)) << o.what;
    int64_t total = 0;
    for (size_t i = 0; i < days.size(); ++i) {
      ASSERT_EQ(days[i].Day, DayNumber(i) + 1) << o.what;
      total += days[i].Hits;
    }
    // The repeats fall on i = 0, 3, ..., 999999, which is (1000000 + 2) / 3 = 333334 extra hits,
    // 1333334 in all.
    EXPECT_EQ(total, kDays + (kDays + 2) / 3) << o.what;
    EXPECT_EQ(h.Total(), total) << o.what;
  }
}

TEST(DayHits, PeriodsAndDayTexts) {
  DayHits h;
  for (const char* iso : {"2023-12-31", "2023-12-31", "2024-01-01", "2024-02-29", "2024-03-01", "2025-06-15"})
    h.Add(*ParseIsoDay(iso));
  // These two must appear in no period: the counts below add up to the six dated hits.
  h.AddUndated(2);
  const auto labels = [&](Period p) {
    std::vector<std::string> out;
    for (const PeriodCount& c : HitsPerPeriod(h, p)) out.push_back(c.Label + " " + std::to_string(c.Hits));
    return out;
  };
  EXPECT_EQ(labels(Period::Day),
            (std::vector<std::string>{"2023-12-31 2", "2024-01-01 1", "2024-02-29 1", "2024-03-01 1", "2025-06-15 1"}));
  // Months without hits are left out, not listed with 0: 2024-03 is followed directly by 2025-06.
  EXPECT_EQ(labels(Period::Month),
            (std::vector<std::string>{"2023-12 2", "2024-01 1", "2024-02 1", "2024-03 1", "2025-06 1"}));
  EXPECT_EQ(labels(Period::Year), (std::vector<std::string>{"2023 2", "2024 3", "2025 1"}));
  EXPECT_EQ(IsoDayText(NextPeriodStart(*ParseIsoDay("2024-12-15"), Period::Month)), "2025-01-01");
  EXPECT_EQ(IsoDayText(NextPeriodStart(*ParseIsoDay("2024-02-29"), Period::Year)), "2025-01-01");
  // The next month would start in year 10000, so this compares day numbers and not texts.
  EXPECT_EQ(NextPeriodStart(*ParseIsoDay("9999-12-31"), Period::Month), *ParseIsoDay("9999-12-31") + 1);

  // clang-format off
  const struct { const char* text; const char* back; } texts[] = {
      {"2024-02-29", "2024-02-29"}, {"0001-01-01", "0001-01-01"}, {"9999-12-31", "9999-12-31"},
      {"1899-12-30", "1899-12-30"},
      {"2023-02-29", nullptr}, {"2024-13-01", nullptr}, {"2024-00-10", nullptr}, {"0000-01-01", nullptr},
      {"2024-1-01", nullptr},  {" 2024-01-01", nullptr}, {"2024-01-01x", nullptr}, {"2024/01/01", nullptr},
      {"", nullptr},           {"+024-01-01", nullptr},
  };
  // clang-format on
  for (const auto& t : texts) {
    // Only the exact form of four, two and two digits with dashes parses; a sign, a space, a
    // missing zero or trailing text gives no value, as does a date that doesn't exist.
    const std::optional<DayNumber> day = ParseIsoDay(t.text);
    EXPECT_EQ(day.has_value(), t.back != nullptr) << t.text;
    // Checks both sides, so a mismatch is reported above without reading an empty optional or a
    // null text here.
    if (day && t.back) {
      EXPECT_EQ(IsoDayText(*day), t.back) << t.text;
    }
  }
}

}  // namespace
}  // namespace tv
