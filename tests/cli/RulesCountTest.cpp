// A small log counted with each hit rule through the real program: the hits
// that count, the "Left out:" line after the total, the JSON document and the
// hits per period agree, from a folder and from standard input, whatever the
// job count, and once a day holds across saved runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using nlohmann::json;
using test::CmdResult;
using test::CountRun;
using test::Line;

const std::string kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0";
const std::string kChrome = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/123.0 Safari/537.36";

std::string Combined(const std::string& client, const std::string& stamp, const std::string& request,
                     const std::string& status, const std::string& referer, const std::string& agent) {
  const std::string date = stamp.empty() ? "" : " [" + stamp + " +0000]";
  return client + " - -" + date + " \"" + request + "\" " + status + " 100 \"" + referer + "\" \"" + agent + "\"\n";
}

const std::string kGet = "GET /vadevid.exe/ HTTP/1.1";

std::string AsciiLowerText(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return text;
}

// Fourteen hits and one line that is none. One visitor comes back the same
// day (once in lower case) and the next; a line of the Common format has no
// user agent; two hits have no date.
std::string FixtureLog() {
  return Combined("10.0.0.1", "01/Mar/2024:10:00:00", kGet, "200", "-", kFirefox) +
         Combined("10.0.0.1", "01/Mar/2024:11:00:00", kGet, "206", "-", kFirefox) +  // a repeat
         Combined("10.0.0.1", "02/Mar/2024:09:00:00", kGet, "200", "-", kFirefox) +
         Combined("10.0.0.2", "01/Mar/2024:10:00:00", kGet, "404", "-", kChrome) +
         Combined("10.0.0.3", "01/Mar/2024:10:00:00", kGet, "200", "-", "ExampleBot/1.0 (+http://example.com/bot)") +
         Combined("10.0.0.4", "01/Mar/2024:10:00:00", kGet, "200", "http://spam.example/", kChrome) +
         Combined("10.0.0.5", "01/Mar/2024:10:00:00", kGet, "-", "-", kChrome) +  // no status to read
         "10.0.0.6 - - [03/Mar/2024:10:00:00 +0000] \"" + kGet + "\" 200 100\n" +
         "10.0.0.6 - - [03/Mar/2024:12:00:00 +0000] \"" + kGet + "\" 200 100\n" +  // a repeat
         Combined("10.0.0.7", "", kGet, "200", "-", kChrome) +                     // undated
         Combined("10.0.0.7", "", kGet, "200", "-", kChrome) +                     // undated: counts again
         Combined("10.0.0.8", "01/Mar/2024:10:00:00", "GET /other HTTP/1.1", "200", "-", "ExampleBot") +  // no hit
         Combined("10.0.0.1", "01/Mar/2024:12:00:00", kGet, "200", "-", AsciiLowerText(kFirefox)) +       // a repeat
         // The escaped quote does not end the request: the status is 500.
         Combined("10.0.0.9", "01/Mar/2024:10:00:00", kGet + " \\\" 200 ", "500", "-", kChrome) +
         // The crawler's name in the request is no crawler's user agent.
         Combined("10.0.0.10", "01/Mar/2024:10:00:00", "GET /examplebot/vadevid.exe/ HTTP/1.1", "200", "-", kChrome);
}

struct RuleLogs {
  test::TempDir dir;
  std::string logs = dir.MakeDir("logs");
  std::string list = dir.Write("crawlers.txt", "# ours\nexamplebot\n");
  std::string ini = dir.Path() + "Tallyvane.ini";
  RuleLogs() { dir.Write("logs/a.log", FixtureLog()); }

  CmdResult Run(std::vector<std::string> args, const std::optional<std::string>& input = {}) const {
    for (std::string& a : args)
      if (a == "LIST") a = list;
    CountRun run;
    run.args = {"--folder", logs, "--ini", ini};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.input = input;
    return test::RunCount(run);
  }
};

struct RuleRow {
  const char* name;
  std::vector<std::string> args;
  long long hits;
  std::string leftOut;  // the line after the total; empty: none
  json left;            // excluded, status, crawlers, repeats, unreadable
  json rules;           // status, exclude, no_crawlers, once_a_day (crawler_list apart)
};

json Left(int excluded, int status, int crawlers, int repeats, int unreadable) {
  return {{"excluded", excluded},
          {"status", status},
          {"crawlers", crawlers},
          {"repeats", repeats},
          {"unreadable", unreadable}};
}
json Rules(json status, std::vector<std::string> exclude, bool noCrawlers, bool onceADay) {
  return {{"status", status}, {"exclude", exclude}, {"no_crawlers", noCrawlers}, {"once_a_day", onceADay}};
}

std::vector<RuleRow> RuleRows() {
  // clang-format off
  return {
      {"NoRule", {}, 14, "", Left(0, 0, 0, 0, 0), Rules(nullptr, {}, false, false)},
      {"StatusClass", {"--status", "2xx"}, 11, "Left out: 2 by status, 1 unreadable",
       Left(0, 2, 0, 0, 1), Rules("2xx", {}, false, false)},
      {"StatusList", {"--status", " 200 , 304 "}, 10, "Left out: 3 by status, 1 unreadable",
       Left(0, 3, 0, 0, 1), Rules("200,304", {}, false, false)},
      {"Exclude", {"--exclude", "spam.EXAMPLE"}, 13, "Left out: 1 excluded, 0 unreadable",
       Left(1, 0, 0, 0, 0), Rules(nullptr, {"SPAM.EXAMPLE"}, false, false)},
      // An exclude text is searched for in the whole line, the request included.
      {"TwoExcludes", {"--exclude", " spam.example ", "--exclude", "EXAMPLEBOT"}, 11,
       "Left out: 3 excluded, 0 unreadable", Left(3, 0, 0, 0, 0),
       Rules(nullptr, {"SPAM.EXAMPLE", "EXAMPLEBOT"}, false, false)},
      {"Crawlers", {"--no-crawlers", "--crawler-list", "LIST"}, 13, "Left out: 1 crawler, 0 unreadable",
       Left(0, 0, 1, 0, 0), Rules(nullptr, {}, true, false)},
      {"OnceADay", {"--once-a-day"}, 11, "Left out: 3 repeats, 0 unreadable",
       Left(0, 0, 0, 3, 0), Rules(nullptr, {}, false, true)},
      // Each hit is left out by the first rule it fails.
      {"AllOfThem",
       {"--status", "2xx", "--exclude", "spam.example", "--no-crawlers", "--crawler-list", "LIST", "--once-a-day"},
       6, "Left out: 1 excluded, 2 by status, 1 crawler, 3 repeats, 1 unreadable", Left(1, 2, 1, 3, 1),
       Rules("2xx", {"SPAM.EXAMPLE"}, true, true)},
  };
  // clang-format on
}

// Needs the run to apply the rules.
TEST(RulesCount, EachRuleLeavesOutItsHits) {
  for (const RuleRow& row : RuleRows()) {
    SCOPED_TRACE(row.name);
    const RuleLogs s;
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = row.args;
      args.insert(args.end(), {"--no-save", "--jobs", jobs});
      const CmdResult text = s.Run(args);
      ASSERT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.err, "");
      EXPECT_EQ(text.out, Line("a.log", 62, row.hits) + Line("All files", 60, row.hits) +
                              (row.leftOut.empty() ? "" : row.leftOut + "\n") +
                              "High date from files: 03/03/2024, saved date: 12/30/1899\n"
                              "Current hit count is " +
                              std::to_string(row.hits) + ", saved hit count is 0\n");

      args.push_back("--json");
      const CmdResult js = s.Run(args);
      ASSERT_EQ(js.status, 0) << js.err;
      const json doc = json::parse(js.out);
      EXPECT_EQ(doc["total"], row.hits);
      EXPECT_EQ(doc["left_out"], row.left);
      json rules = doc["rules"];
      EXPECT_EQ(rules["crawler_list"], rules["no_crawlers"] == true ? json(s.list) : json(nullptr));
      rules.erase("crawler_list");
      EXPECT_EQ(rules, row.rules);
      long long days = doc["undated"].get<long long>();
      for (const json& d : doc["days"]) days += d["hits"].get<long long>();
      EXPECT_EQ(days, row.hits);

      // Standard input is counted by the same rules.
      std::vector<std::string> in = args;
      in.push_back("--stdin");
      const CmdResult piped = s.Run(in, FixtureLog());
      ASSERT_EQ(piped.status, 0) << piped.err;
      const json pipedDoc = json::parse(piped.out);
      EXPECT_EQ(pipedDoc["total"], row.hits);
      EXPECT_EQ(pipedDoc["left_out"], row.left);
      EXPECT_EQ(pipedDoc["days"], doc["days"]);
    }
  }
}

// The hits per period hold the hits that count, and the CSV holds nothing
// else: the left-out line is one of the result lines.
TEST(RulesCount, PeriodsHoldTheHitsThatCount) {
  const RuleLogs s;
  const std::vector<std::string> rules{"--once-a-day", "--status", "2xx", "--no-save"};
  std::vector<std::string> args = rules;
  args.insert(args.end(), {"--csv"});
  CmdResult r = s.Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // 1 March: the first visit of 10.0.0.1 and of the bot, the spam referer and
  // the request naming the bot; 2 March: 10.0.0.1 again; 3 March: one of two.
  EXPECT_EQ(r.out, "period,hits\n2024-03-01,4\n2024-03-02,1\n2024-03-03,1\nundated,2\n");

  args = rules;
  args.insert(args.end(), {"--by", "month"});
  r = s.Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Line("a.log", 62, 8) + Line("All files", 60, 8) +
                       "Left out: 2 by status, 3 repeats, 1 unreadable\n"
                       "High date from files: 03/03/2024, saved date: 12/30/1899\n"
                       "Current hit count is 8, saved hit count is 0\n"
                       "2024-03               6\n"
                       "undated               2\n");
}

// The settings file's rules count unless an option replaces them or
// --rules-off drops them.
TEST(RulesCount, SettingsFileRulesAndTheirOverride) {
  const RuleLogs s;
  s.dir.Write("Tallyvane.ini",
              "[General]\nStatus=2xx\nExclude1=spam.example\nNocrawlers=1\nCrawlerlist=" + s.list + "\nOnceaday=1\n");
  // clang-format off
  const struct {
    std::vector<std::string> args;
    long long hits;
    json left;
  } cases[] = {
      {{},                                       6,  Left(1, 2, 1, 3, 1)},
      {{"--rules-off"},                          14, Left(0, 0, 0, 0, 0)},
      {{"--rules-off", "--status", "2xx"},       11, Left(0, 2, 0, 0, 1)},
      {{"--status", "100-599"},                  8,  Left(1, 0, 1, 3, 1)},
      {{"--exclude", "nothing like it"},         7,  Left(0, 2, 1, 3, 1)},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--no-save", "--json"});
    const CmdResult r = s.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["total"], c.hits) << r.out;
    EXPECT_EQ(doc["left_out"], c.left) << r.out;
  }
}

// A visitor counted and saved is a repeat for every later run that day, also
// one that counts only new lines; the undated hits always count.
TEST(RulesCount, OnceADayHoldsAcrossSavedRuns) {
  const RuleLogs s;
  const auto count = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--once-a-day", "--json"});
    const CmdResult r = s.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    return std::pair{doc["total"].get<long long>(), doc["left_out"]["repeats"].get<long long>()};
  };
  EXPECT_EQ(count({"--new-only", "--save"}), std::pair(11LL, 3LL));
  // Every dated hit now belongs to a visitor saved that day.
  EXPECT_EQ(count({"--all", "--no-save"}), std::pair(2LL, 12LL));
  s.dir.Write("logs/a.log", FixtureLog() + Combined("10.0.0.1", "01/Mar/2024:23:00:00", kGet, "200", "-", kFirefox) +
                                Combined("10.0.0.11", "01/Mar/2024:23:00:00", kGet, "200", "-", kFirefox));
  EXPECT_EQ(count({"--new-only", "--save"}), std::pair(1LL, 1LL));
  EXPECT_NE(s.dir.Read("Tallyvane.ini").find("Savecount=12\n"), std::string::npos) << s.dir.Read("Tallyvane.ini");
  // From standard input too, since its save would hold the same visitors.
  CountRun in;
  in.args = {"--ini", s.ini, "--stdin", "--once-a-day", "--json", "--no-save"};
  in.input = Combined("10.0.0.11", "01/Mar/2024:08:00:00", kGet, "200", "-", kFirefox);
  const CmdResult r = test::RunCount(in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["left_out"]["repeats"], 1);
  // Without the rule every hit counts again.
  const CmdResult all = s.Run({"--all", "--no-save"});
  EXPECT_NE(all.out.find(Line("All files", 60, 16)), std::string::npos) << all.out;
  // A log whose latest hit is the repeat of a visitor saved that day.
  s.dir.Write("logs/b.log", Combined("10.0.0.12", "01/Mar/2024:08:00:00", kGet, "200", "-", kFirefox) +
                                Combined("10.0.0.1", "02/Mar/2024:08:00:00", kGet, "200", "-", kFirefox));
  EXPECT_EQ(count({"--new-only", "--save"}), std::pair(1LL, 1LL));
  // The ledger keeps, per log, the hits that counted and their latest date,
  // without the repeats of visitors saved before.
  const CmdResult list = s.Run({"--ledger-list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto entry = [&](const std::string& name, const std::string& rest) {
    return s.logs + name + "\t" + std::to_string(s.dir.Read("logs/" + name).size()) + "\t" + rest + "\n";
  };
  EXPECT_EQ(list.out, entry("a.log", "12\t2024-03-03") + entry("b.log", "1\t2024-03-01"));
}

// A file read in pieces by several workers and the same visitors in two
// files: the repeats are the same for any job count.
TEST(RulesCount, OnceADayWhateverTheJobCount) {
  test::TempDir dir;
  const std::string logs = dir.MakeDir("logs");
  std::string big;
  long long lines = 0;
  std::set<std::pair<int, int>> visitorDays;
  // About 12 MiB: 40 visitors on 3 days, over and over.
  while (big.size() < (size_t(12) << 20)) {
    const int visitor = int(lines % 40), day = int(lines / 7 % 3) + 1;
    visitorDays.emplace(visitor, day);
    const std::string client = "10.1.0." + std::to_string(visitor);
    std::string stamp = "0";
    stamp += std::to_string(day);
    stamp += "/Apr/2024:10:00:00";
    big += Combined(client, stamp, kGet, "200", "-", kChrome + " " + std::to_string(visitor % 5));
    ++lines;
  }
  dir.Write("logs/big.log", big);
  dir.Write("logs/small.log", Combined("10.9.9.9", "01/Apr/2024:10:00:00", kGet, "200", "-", kChrome) +
                                  Combined("10.1.0.0", "01/Apr/2024:10:00:00", kGet, "200", "-", kChrome + " 0"));
  for (const char* jobs : {"1", "2", "8"}) {
    CountRun run;
    run.args = {"--folder", logs, "--once-a-day", "--json", "--no-save", "--jobs", jobs};
    const CmdResult r = test::RunCount(run);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    // The small log adds one visitor and one repeat.
    const long long counted = static_cast<long long>(visitorDays.size()) + 1;
    EXPECT_EQ(doc["total"], counted) << jobs;
    EXPECT_EQ(doc["left_out"]["repeats"], lines + 2 - counted) << jobs;
  }
}

}  // namespace
}  // namespace tv
