// The hits per day, month and year on the command line: a generated year of
// logs with a known number of hits per day read back through --by, --csv and
// --json, a range of days, and the usage errors of these options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "counting/DayHits.h"
#include "counting/Decoders.h"
#include "tests/Compress.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/ReportPage.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using nlohmann::json;
using test::CmdResult;
using test::RunCount;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One matching log line without its line end, so that callers can add LF or CRLF or cut it short.
// The number n varies address and hour, which keeps the lines of a day distinct for n below 24.
// With n = 0 the stamp reads 00:15 +0100, which is still the day before in UTC, so the tests
// expect the day as written in the stamp.
std::string HitOn(DayNumber day, int n) {
  const CalendarDate d = CalendarDateOf(day);
  char line[160];
  std::snprintf(line, sizeof line,
                "10.1.%d.%d - - [%02d/%s/%04d:%02d:15:00 +0100] \"GET /vadevid.exe/ HTTP/1.1\" 200 512", n % 200, n % 7,
                d.Day, kMonths[d.Month - 1], d.Year, n % 24);
  return line;
}

// 2024, a leap year: on each day a known number of hits (none on some days),
// spread over a plain file, a gzip file and a CRLF file, among other lines; and
// two hits with no date.
struct GeneratedYear {
  test::TempDir dir;
  std::map<std::string, int64_t> days;  // YYYY-MM-DD -> hits
  // Must match the number of dateless lines the constructor adds.
  int64_t undated = 2;

  GeneratedYear() {
    const DayNumber first = *ParseIsoDay("2024-01-01"), last = *ParseIsoDay("2024-12-31");
    std::string parts[3];
    for (DayNumber day = first; day <= last; ++day) {
      // 37 leaves 4 when divided by 11, so the count moves by 4 from one day to the next, modulo
      // 11, and eleven days in a row take each value from 0 to 10 once. Neighbouring days
      // therefore differ, and a hit put on the wrong day shows.
      const int hits = (day * 37) % 11;  // 0 to 10, zero on about one day in eleven
      // Days without hits get no entry, as the reports are expected to leave them out rather than
      // show a zero.
      if (hits) days[IsoDayText(day)] = hits;
      const int part = CalendarDateOf(day).Month <= 4 ? 0 : CalendarDateOf(day).Month <= 8 ? 1 : 2;
      // Each hit is followed by a line for another page, stamped 1 January. Were such lines
      // counted, that day and the total would be too high. They end in a bare LF in the CRLF file
      // too, so that file mixes both line ends.
      for (int i = 0; i < hits; ++i)
        parts[part] += HitOn(day, i) + (part == 2 ? "\r\n" : "\n") + "10.0.0.9 - - [01/Jan/2024:00:00:00 +0000] " +
                       "\"GET /index.html HTTP/1.1\" 200 1\n";
    }
    // The two undated hits fail in different ways: this one has no brackets at all, the next one
    // has brackets with no date in them. They also sit in files with different line ends.
    parts[0] += "a line with vadevid.exe/ HTTP and no stamp\n";
    parts[2] += "[not a date] vadevid.exe/ HTTP\r\n";
    dir.Write("jan-apr.log", parts[0]);
    dir.Write("may-aug.gz.log", test::Compress(Compression::Gzip, parts[1]));
    dir.Write("sep-dec.log", parts[2]);
  }
  int64_t Total() const {
    int64_t t = undated;
    for (const auto& [day, hits] : days) t += hits;
    return t;
  }
  // Groups by the first characters of the ISO date: 10 keep the day, 7 give 2024-02 and 4 give
  // 2024. The undated hits belong to no period and are left out, so callers add them.
  std::map<std::string, int64_t> Per(size_t labelSize) const {
    std::map<std::string, int64_t> per;
    for (const auto& [day, hits] : days) per[day.substr(0, labelSize)] += hits;
    return per;
  }
};

CmdResult Count(const GeneratedYear& year, std::vector<std::string> args) {
  // Put in front so that the options of the test come last. Nothing is saved, so repeated counts
  // of the same year do not affect each other.
  args.insert(args.begin(), {"--folder", year.dir.Path(), "--no-save"});
  return RunCount(args);
}

std::map<std::string, int64_t> DaysIn(const json& doc) {
  std::map<std::string, int64_t> days;
  std::string last;
  for (const json& d : doc["days"]) {
    // The empty string sorts before any date, so the first entry passes. ISO dates sort as text in
    // calendar order, and the strict comparison fails on a repeated day as well as on a wrong
    // order.
    EXPECT_LT(last, d["date"].get<std::string>()) << "oldest first, each day once";
    last = d["date"];
    days[last] = d["hits"].get<int64_t>();
  }
  return days;
}

// The lines after the run's own lines: the table.
std::vector<std::string> TableOf(const std::string& out) {
  std::vector<std::string> lines;
  bool after = false;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (after) lines.push_back(line);
    // Tested after the push above, so the marker line itself stays out of the table.
    if (line.rfind("Current hit count is ", 0) == 0) after = true;
  }
  return lines;
}

// The label is padded to 10 characters, the width of a full date, and the number is right-aligned
// in 12, so day, month and year tables line up alike.
std::string Row(const std::string& label, int64_t hits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-10s %12lld", label.c_str(), static_cast<long long>(hits));
  return buf;
}

TEST(ByPeriod, AGeneratedYearGivesItsKnownNumbers) {
  const GeneratedYear year;
  // The answer must not depend on how the three files are shared out: one job, one for each file,
  // and more jobs than files.
  for (const char* jobs : {"1", "3", "16"}) {
    const CmdResult r = Count(year, {"--by", "day", "--json", "--jobs", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(DaysIn(doc), year.days) << "jobs " << jobs;
    EXPECT_EQ(doc["undated"], year.undated);
    EXPECT_EQ(doc["total"], year.Total());
    // The map is ordered by date, so its last key is the latest day with a hit.
    EXPECT_EQ(doc["latest_date"], year.days.rbegin()->first);
  }

  // The sizes are the label lengths for Per. Both expected outputs are built from the same groups,
  // so the table and the CSV rows are held to the same numbers.
  for (const auto& [by, size] : {std::pair<const char*, size_t>{"day", 10}, {"month", 7}, {"year", 4}}) {
    std::vector<std::string> table, csv = {"period,hits"};
    for (const auto& [label, hits] : year.Per(size)) {
      table.push_back(Row(label, hits));
      csv.push_back(label + "," + std::to_string(hits));
    }
    // Undated hits come last, after all periods, in both forms.
    table.push_back(Row("undated", year.undated));
    csv.push_back("undated," + std::to_string(year.undated));
    const CmdResult text = Count(year, {"--by", by});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(TableOf(text.out), table) << by;
    const CmdResult rows = Count(year, {"--by", by, "--csv"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    std::string want;
    for (const std::string& line : csv) want += line + "\n";
    EXPECT_EQ(rows.out, want) << by << ": only the rows, no result line";
  }
  EXPECT_EQ(Count(year, {"--csv"}).out, Count(year, {"--csv", "--by", "day"}).out) << "by day unless told";

  // The report page's bars: one per day and per month with hits, with its number.
  const std::string page = year.dir.Path() + "out/report.html";
  std::filesystem::create_directory(year.dir.Path() + "out");
  const CmdResult r = Count(year, {"--report", page});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(page);
  const std::vector<test::Element> elements = test::ParsePage({std::istreambuf_iterator<char>(in), {}});
  for (const auto& [cls, attribute, size] :
       {std::tuple<const char*, const char*, size_t>{"bar day", "data-date", 10}, {"bar month", "data-month", 7}}) {
    // Hits are added up rather than assigned, so a bar drawn twice for one period doubles its
    // number and fails the comparison.
    std::map<std::string, int64_t> bars;
    for (const test::Element* bar : test::ElementsOf(elements, "rect", cls))
      bars[bar->Attributes.at(attribute)] += std::stoll(bar->Attributes.at("data-hits"));
    EXPECT_EQ(bars, year.Per(size)) << cls;
  }
}

// The cases cover a leap-year February with its 29th, a range open at either end, one across the
// border between the plain and the gzip file, and one past the last hit.
TEST(ByPeriod, ARangeCountsItsDaysOnly) {
  const GeneratedYear year;
  // clang-format off
  const struct { std::vector<std::string> args; const char* from; const char* to; } cases[] = {
      {{"--since", "2024-02-01", "--until", "2024-02-29"}, "2024-02-01", "2024-02-29"},
      {{"--since=2024-12-31"},                             "2024-12-31", "2024-12-31"},
      {{"--until", "2024-01-01"},                          "2024-01-01", "2024-01-01"},
      {{"--since", "2024-04-30", "--until", "2024-05-01"}, "2024-04-30", "2024-05-01"},
      {{"--since", "2025-01-01"},                          nullptr,      nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const CmdResult r = Count(year, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    // Comparing the ISO texts compares the dates, and both ends belong to the range. The total is
    // summed from the same days, without the two undated hits, which cannot be placed in a range.
    std::map<std::string, int64_t> want;
    int64_t total = 0;
    if (c.from)
      for (const auto& [day, hits] : year.days)
        if (day >= c.from && day <= c.to) total += want[day] = hits;
    EXPECT_EQ(DaysIn(doc), want) << c.args[0];
    EXPECT_EQ(doc["undated"], 0) << "a range counts no undated hit";
    EXPECT_EQ(doc["total"], total);
    // The hits per file are summed separately: they could still be those of the whole year while
    // the days and the total follow the range.
    int64_t files = 0;
    for (const json& f : doc["files"]) files += f["hits"].get<int64_t>();
    EXPECT_EQ(files, total) << "the file lines follow the range";
    if (c.from)
      EXPECT_EQ(doc["latest_date"], want.rbegin()->first);
    else
      EXPECT_TRUE(doc["latest_date"].is_null());
  }
}

TEST(ByPeriod, UsageErrorsChangeNothing) {
  test::TempDir dir;
  dir.Write("a.log", HitOn(*ParseIsoDay("2024-03-01"), 1) + "\n");
  // The settings file gets a folder of its own, apart from the log. Anything a refused run left
  // there, under whatever name, makes the folder non-empty.
  const std::string ini = dir.Path() + "sub/t.ini";
  std::filesystem::create_directory(dir.Path() + "sub");
  // clang-format off
  const struct { std::vector<std::string> args; const char* err; } cases[] = {
      {{"--since", "2024-02-30"}, "option '--since' needs a day written YYYY-MM-DD, not '2024-02-30'; try 'tallyvane-count --help'"},
      {{"--until=24-01-01"},      "option '--until' needs a day written YYYY-MM-DD, not '24-01-01'; try 'tallyvane-count --help'"},
      {{"--since", "2024-03-02", "--until", "2024-03-01"},
                                  "option '--since' names a day after the one of '--until'; try 'tallyvane-count --help'"},
      {{"--by", "week"},          "option '--by' needs day, month or year; try 'tallyvane-count --help'"},
      {{"--json", "--csv"},       "options '--json' and '--csv' cannot go together; try 'tallyvane-count --help'"},
      {{"--history", "--stdin"},  "option '--history' cannot go with '--stdin'; try 'tallyvane-count --help'"},
      {{"--new-only", "--since", "2024-01-01", "--save"},
                                  "options '--since' and '--until' cannot go with counting only new lines; add '--all'"},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--folder", dir.Path(), "--ini", ini};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CmdResult r = RunCount(args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    // The whole text is compared, so a second message or a missing line end fails too.
    EXPECT_EQ(r.err, "tallyvane-count: " + std::string(c.err) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "sub")) << c.args[0] << ": nothing written";
  }
}

// A new-only run's days are those of the lines it counts: the new ones. The
// last line of a compressed log, counted before its end was written (a copy
// compressed while the log was written), is not counted again once it ends; its
// day moves from undated to its own when its stamp was cut.
TEST(ByPeriod, ANewOnlyRunGivesTheDaysOfItsNewLines) {
  const std::string hit = HitOn(*ParseIsoDay("2024-03-02"), 2);
  // clang-format off
  const struct {
    const char* what;
    std::string match1;
    size_t cut;  // bytes of the second line in the first run
    std::map<std::string, int64_t> second;
    // The change the second run reports, which can be negative: the cut line was counted as
    // undated before, so -1 takes it back while 2024-03-02 gains 1.
    int64_t undated;
  } cases[] = {
      {"cut after its stamp and terms", "vadevid.exe/", hit.size() - 3, {{"2024-03-05", 1}}, 0},
      {"cut inside its stamp, every line a hit", "", 20, {{"2024-03-02", 1}, {"2024-03-05", 1}}, -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string ini = dir.Path() + "t.ini";
    const std::string first = HitOn(*ParseIsoDay("2024-03-01"), 1) + "\n";
    // The cut line has no line end, as in a log that was still being written.
    dir.Write("a.gz.log", test::Compress(Compression::Gzip, first + hit.substr(0, c.cut)));
    const std::vector<std::string> args = {"--folder", dir.Path(), "--ini",    ini,     "--new-only",
                                           "--save",   "--json",   "--match1", c.match1};
    CmdResult r = RunCount(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole log is packed again with the line completed and one more behind it, so the
    // compressed bytes give no common start to rely on; the text inside does.
    dir.Write("a.gz.log",
              test::Compress(Compression::Gzip, first + hit + "\n" + HitOn(*ParseIsoDay("2024-03-05"), 4) + "\n"));
    r = RunCount(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(DaysIn(doc), c.second) << c.what;
    EXPECT_EQ(doc["undated"], c.undated) << c.what;
    // One line is new in both cases. In the second the days add up to 2 and the undated -1 brings
    // the sum back to 1.
    EXPECT_EQ(doc["total"], 1) << c.what;
  }
}

// The plain-text counterpart: the log grows by whole lines, so no hit has to move to another day.
TEST(ByPeriod, ANewOnlyRunGivesTheDaysOfItsNewLinesWhenALogGrows) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "t.ini";
  const std::string first = HitOn(*ParseIsoDay("2024-03-01"), 1) + "\n" + HitOn(*ParseIsoDay("2024-03-02"), 2) + "\n";
  dir.Write("a.log", first);
  const std::vector<std::string> args = {"--folder", dir.Path(), "--ini", ini, "--new-only", "--save", "--json"};
  CmdResult r = RunCount(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DaysIn(json::parse(r.out)), (std::map<std::string, int64_t>{{"2024-03-01", 1}, {"2024-03-02", 1}}));
  // One new line falls on a day that was already counted. The second run must give 1 for
  // 2024-03-02: 2 would mean that the old line was counted again, and 2024-03-01 must not appear
  // at all.
  dir.Write("a.log", first + HitOn(*ParseIsoDay("2024-03-02"), 3) + "\n" + HitOn(*ParseIsoDay("2024-03-05"), 4) + "\n");
  r = RunCount(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DaysIn(json::parse(r.out)), (std::map<std::string, int64_t>{{"2024-03-02", 1}, {"2024-03-05", 1}}));
}

}  // namespace
}  // namespace tv
