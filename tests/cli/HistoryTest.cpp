// --history: the saved history of a week of saves, as a table, JSON and CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using nlohmann::json;
using test::CmdResult;
using test::RunCount;

// With a two-digit day the line takes 56 characters and its terminator, so it fits the buffer. A
// longer text would be cut by snprintf and lose its line feed, running two hits into one line.
std::string Hit(int day) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%02d/Feb/2010:12:00:00 +0000] GET /vadevid.exe/ HTTP/1.1\n", day);
  return stamp;
}

// Mirrors the table's layout: the label padded to 10 columns, which a full date fills exactly, a
// space, then the count right-aligned in 12.
std::string Row(const std::string& label, long long hits) {
  char row[64];
  std::snprintf(row, sizeof row, "%-10s %12lld", label.c_str(), hits);
  return row;
}

// Makes the saved history and, beside it, the figures expected from it. Members are initialized in
// declaration order, so dir must stay ahead of ini and logs, which are built from its path.
struct Week {
  test::TempDir dir;
  std::string ini = dir.Path() + "Tallyvane.ini";
  std::string logs = dir.MakeDir("logs");
  std::map<std::string, long long> days;  // YYYY-MM-DD -> hits the saved runs counted
  long long undated = 0, total = 0;

  // Seven runs, one a day, each over the log as that day left it: its own
  // day's hits, one more on the first day, and one with no date; each saved.
  Week() {
    // Run 3, for example, counts 1 hit on the 1st, 3 on the 3rd and 1 undated, 5 in all. Over the
    // week the 1st gets 7 + 1 = 8, the other days 2 to 7, undated 7, and the total is 42.
    for (int run = 1; run <= 7; ++run) {
      std::string log = Hit(1);
      for (int i = 0; i < run; ++i) log += Hit(run);
      log += "GET /vadevid.exe/ HTTP/1.0\n";
      test::WriteFile(logs + "access.log", log);
      const CmdResult r = RunCount({"--folder", logs, "--ini", ini, "--save"});
      // A constructor can't use ASSERT macros, which return a value, so a failed run is only
      // recorded here and the test checks HasFailure before going on.
      EXPECT_EQ(r.status, 0) << r.err;
      days["2010-02-01"] += 1;
      // The single "0" before the number holds only while run stays below 10.
      days["2010-02-0" + std::to_string(run)] += run;
      undated += 1;
      total += run + 2;
    }
  }
  CmdResult History(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--ini", ini, "--history"});
    return RunCount(args);
  }
};

TEST(History, AWeekOfSavesIsTheSumOfItsRuns) {
  const Week w;
  if (::testing::Test::HasFailure()) return;

  CmdResult r = w.History({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  json days = json::array();
  // The map walks its ISO dates in text order, which is also date order, so this array matches
  // only output listed oldest first.
  for (const auto& [date, hits] : w.days) days.push_back({{"date", date}, {"hits", hits}});
  EXPECT_EQ(doc["days"], days);
  EXPECT_EQ(doc["undated"], w.undated);
  EXPECT_EQ(doc["adjustments"], json::array());
  EXPECT_EQ(doc["saved"], (json{{"date", "2010-02-07"}, {"count", w.total}}));

  r = w.History({});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text;
  for (const auto& [date, hits] : w.days) text += Row(date, hits) + "\n";
  text += Row("undated", w.undated) + "\n";
  EXPECT_EQ(r.out, text + "Saved hit count " + std::to_string(w.total) + ", saved date 02/07/2010\n");
  EXPECT_EQ(r.err, "");

  r = w.History({"--by", "month"});
  // The month row holds just the dated hits, 42 - 7 = 35; the undated ones keep their own row.
  EXPECT_EQ(r.out, Row("2010-02", w.total - w.undated) + "\n" + Row("undated", w.undated) + "\nSaved hit count " +
                       std::to_string(w.total) + ", saved date 02/07/2010\n");

  r = w.History({"--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string csv = "period,hits\n";
  for (const auto& [date, hits] : w.days) csv += date + "," + std::to_string(hits) + "\n";
  EXPECT_EQ(r.out, csv + "undated," + std::to_string(w.undated) + "\n");

  // A range shows its days alone; the saved values stay whole.
  r = w.History({"--json", "--since", "2010-02-03", "--until", "2010-02-04"});
  const json part = json::parse(r.out);
  EXPECT_EQ(part["days"], (json{{{"date", "2010-02-03"}, {"hits", 3}}, {{"date", "2010-02-04"}, {"hits", 4}}}));
  EXPECT_EQ(part["undated"], 0);
  EXPECT_EQ(part["saved"]["count"], w.total);

  // A count edited by hand since shows as an adjustment making up the difference.
  std::string ini = test::ReadFile(w.ini);
  const std::string count = "Savecount=" + std::to_string(w.total) + "\n";
  // Stops here if the text is absent, since replace at npos would throw.
  ASSERT_NE(ini.find(count), std::string::npos) << ini;
  ini.replace(ini.find(count), count.size(), "Savecount=" + std::to_string(w.total + 5) + "\n");
  test::WriteFile(w.ini, ini);
  r = w.History({"--by", "year"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lines = r.out;
  EXPECT_NE(lines.find("\nadjusted "), std::string::npos) << lines;
  // The saved count is now 47 against 42 from the runs, hence +5. Only the ends of the adjustment
  // row are matched; the text between them is left open.
  EXPECT_NE(lines.find("Z +5\nSaved hit count " + std::to_string(w.total + 5)), std::string::npos) << lines;
  EXPECT_EQ(json::parse(w.History({"--json"}).out)["adjustments"][0]["hits"], 5);
}

TEST(History, BeforeAnySaveAndWhenItCannotBeRead) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  CmdResult r = RunCount({"--ini", ini, "--history", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as text, not parsed, so the order of the keys is checked too.
  EXPECT_EQ(r.out, "{\"days\":[],\"undated\":0,\"adjustments\":[],\"saved\":{\"date\":null,\"count\":0}}\n");
  r = RunCount({"--ini", ini, "--history"});
  // With no saved date the table prints 12/30/1899 where the JSON has null.
  EXPECT_EQ(r.out, "Saved hit count 0, saved date 12/30/1899\n");
  EXPECT_TRUE(test::ListFolder(dir.Path()).empty()) << "nothing written";

  dir.Write("Tallyvane.ini", "[General]\nSaveCount=3\n");
  dir.Write("Tallyvane.ledger", "not a database, and long enough to look like one's header......................");
  r = RunCount({"--ini", ini, "--history"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind from position 0 tests for a prefix, leaving the rest of the message free.
  EXPECT_EQ(r.err.rfind("tallyvane-count: The ledger " + dir.Path() + "Tallyvane.ledger cannot be used", 0), 0u)
      << r.err;
  // One line feed means the failure is told in a single line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace tv
