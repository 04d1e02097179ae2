// Which hits count as downloads, through the real tallyvane-count: a generated
// month of Combined logs (tests/support/DownloadMonth.h) counted with each hit
// rule alone and all together gives exactly the numbers the generator knows,
// with one worker or many, with files read in pieces, with the rules from the
// settings file, and across saved runs of one day.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting/CountRun.h"
#include "platform/Text.h"
#include "tests/cli/CliRun.h"
#include "tests/support/DownloadMonth.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using nlohmann::json;
using test::CmdResult;
using test::CrawlerList;
using test::DownloadMonth;
using test::MonthCounts;
using test::MonthHit;
using test::MonthRules;
using test::MonthShape;
using test::RunCount;

const std::vector<StatusSpan> k200And206 = {{200, 200}, {206, 206}};
const MonthRules kAllRules = {k200And206, true, CrawlerList::Installed, true};

// A set of rules as the command line takes it and as the month's numbers are
// asked for; "{list}" stands for the month's own crawler list file.
struct RuleCase {
  const char* what;
  std::vector<std::string> args;
  MonthRules rules;
};

const std::vector<RuleCase>& RuleCases() {
  static const std::vector<RuleCase> cases = {
      {"no rule", {}, {}},
      {"status 200,206", {"--status", "200,206"}, {k200And206}},
      {"status 2xx", {"--status", "2xx"}, {{{200, 299}}}},
      {"exclude", {"--exclude", DownloadMonth::kExclude}, {{}, true}},
      {"no crawlers", {"--no-crawlers"}, {{}, false, CrawlerList::Installed}},
      {"own crawler list", {"--no-crawlers", "--crawler-list", "{list}"}, {{}, false, CrawlerList::Own}},
      {"once a day", {"--once-a-day"}, {{}, false, CrawlerList::Off, true}},
      {"all",
       {"--status", "200,206", "--exclude", DownloadMonth::kExclude, "--no-crawlers", "--once-a-day"},
       kAllRules},
  };
  return cases;
}

const RuleCase& Case(const std::string& what) {
  for (const RuleCase& c : RuleCases())
    if (c.what == what) return c;
  throw std::logic_error("no rule case " + what);
}

bool AnyRule(const MonthRules& r) {
  return !r.Statuses.empty() || r.Exclude || r.Crawlers != CrawlerList::Off || r.OnceADay;
}

// The month written into a folder of its own, beside its crawler list.
struct Place {
  test::TempDir dir;
  std::string logs = dir.MakeDir("logs");
  std::string list = dir.Write("crawlers.txt", DownloadMonth::OwnCrawlerList());

  std::vector<std::string> Args(const RuleCase& c, const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"--folder", logs};
    for (const std::string& a : c.args) args.push_back(a == "{list}" ? list : a);
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The left-out numbers by their JSON names; a missing one is 0.
std::map<std::string, int64_t> LeftOutOf(const LeftOut& left) {
  return {{"excluded", left.Excluded},
          {"status", left.Status},
          {"crawlers", left.Crawlers},
          {"repeats", left.Repeats},
          {"unreadable", left.Unreadable}};
}
std::map<std::string, int64_t> LeftOutIn(const json& doc) {
  std::map<std::string, int64_t> left = LeftOutOf({});
  const json& in = doc["left_out"];
  for (auto& [key, value] : left)
    if (in.is_object() && in.contains(key) && !in[key].is_null()) value = in[key].get<int64_t>();
  return left;
}

std::map<std::string, int64_t> DaysIn(const json& doc) {
  std::map<std::string, int64_t> days;
  for (const json& d : doc["days"]) days[d["date"].get<std::string>()] = d["hits"].get<int64_t>();
  return days;
}

// Checks a JSON document against the month's numbers.
void ExpectCounts(const json& doc, const MonthRules& rules, const MonthCounts& want, const std::string& what) {
  EXPECT_EQ(doc["total"], want.Total) << what;
  EXPECT_EQ(DaysIn(doc), want.Days) << what;
  EXPECT_EQ(doc["undated"], want.Undated) << what;
  std::map<std::string, int64_t> files;
  int64_t sum = 0;
  for (const json& f : doc["files"]) sum += files[f["name"].get<std::string>()] = f["hits"].get<int64_t>();
  if (!want.Files.empty()) {
    EXPECT_EQ(files, want.Files) << what;
  }
  EXPECT_EQ(sum, want.Total) << what << ": the files add up to the total";
  if (!AnyRule(rules)) return;
  EXPECT_EQ(LeftOutIn(doc), LeftOutOf(want.Left)) << what;
  const json& in = doc["rules"];
  ASSERT_TRUE(in.is_object()) << what << ": " << doc.dump();
  EXPECT_EQ(in["once_a_day"], rules.OnceADay) << what;
  EXPECT_EQ(in["no_crawlers"], rules.Crawlers != CrawlerList::Off) << what;
}

// A --json --no-save run's document; a failed run is a failure of the test
// and gives none.
std::optional<json> CountJson(const std::vector<std::string>& args, const std::string& what) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--json", "--no-save"});
  const CmdResult r = RunCount(all);
  EXPECT_EQ(r.status, 0) << what << ": " << r.err;
  if (r.status != 0) return std::nullopt;
  EXPECT_EQ(r.err, "") << what;
  return json::parse(r.out);
}

// The run's document checked against the month's numbers.
void ExpectRun(const std::vector<std::string>& args, const MonthRules& rules, const MonthCounts& want,
               const std::string& what) {
  if (const std::optional<json> doc = CountJson(args, what)) ExpectCounts(*doc, rules, want, what);
}

// The month holds what each rule is there for, so that a rule that does
// nothing, or the wrong thing, shows in the counts below.
TEST(Downloads, TheMonthHoldsWhatEachRuleLeavesOut) {
  const DownloadMonth month;
  const MonthCounts none = month.Expect({}), all = month.Expect(kAllRules);
  EXPECT_GT(none.Total, 1000);
  EXPECT_EQ(none.Days.size(), 31u);
  EXPECT_EQ(none.Undated, 3);
  for (const auto& [file, hits] : none.Files) EXPECT_GT(hits, 100) << file;
  const MonthCounts status = month.Expect(Case("status 200,206").rules);
  EXPECT_GT(status.Left.Status, 0);
  EXPECT_GT(status.Left.Unreadable, 0);
  EXPECT_GT(month.Expect(Case("status 2xx").rules).Total, status.Total) << "a 2xx that is neither 200 nor 206";
  EXPECT_GT(month.Expect(Case("exclude").rules).Left.Excluded, 0);
  const int64_t crawlers = month.Expect(Case("no crawlers").rules).Left.Crawlers;
  EXPECT_GT(crawlers, 0);
  EXPECT_GT(month.Expect(Case("own crawler list").rules).Left.Crawlers, crawlers)
      << "one crawler only the own list names";
  EXPECT_GT(month.Expect(Case("once a day").rules).Left.Repeats, 0);
  for (const auto& [key, n] : LeftOutOf(all.Left)) EXPECT_GT(n, 0) << "all rules: " << key;

  // Repeats of one day in several files, and on the next day.
  std::map<std::pair<int, std::string>, std::set<std::string>> filesOf;
  for (const MonthHit& h : month.Hits())
    if (h.Day) filesOf[{h.Day, test::VisitorOf(h)}].insert(h.File);
  int acrossFiles = 0, nextDay = 0;
  for (const auto& [key, files] : filesOf) {
    acrossFiles += files.size() > 1;
    nextDay += filesOf.count({key.first + 1, key.second}) > 0;
  }
  EXPECT_GT(acrossFiles, 30);
  EXPECT_GT(nextDay, 30);
  EXPECT_EQ(DownloadMonth().Files(), month.Files()) << "the same bytes each time";
}

TEST(Downloads, EachRuleAloneAndAllTogetherGiveTheKnownCounts) {
  const DownloadMonth month;
  const Place place;
  month.WriteTo(place.logs);
  for (const RuleCase& c : RuleCases())
    for (const char* jobs : {"1", "16"}) {
      const std::string what = std::string(c.what) + ", jobs " + jobs;
      ExpectRun(place.Args(c, {"--jobs", jobs}), c.rules, month.Expect(c.rules), what);
    }
}

// The plain logs past two pieces of the program's own size, so that several
// workers read each in pieces; a visitor's hits of a day then lie in several
// pieces of one file.
TEST(Downloads, LogsReadInPiecesGiveTheKnownCounts) {
  const DownloadMonth month(MonthShape{.PadTo = size_t(13) << 20});
  const Place place;
  month.WriteTo(place.logs);
  for (const char* what : {"no rule", "status 200,206", "once a day", "all"})
    for (const char* jobs : {"3", "16"}) {
      const RuleCase& c = Case(what);
      const std::string label = std::string(what) + ", jobs " + jobs;
      ExpectRun(place.Args(c, {"--jobs", jobs}), c.rules, month.Expect(c.rules), label);
    }
}

class Quiet : public RunEvents {
 public:
  void ResultLine(const std::string&) override {}
  void Status(const std::string&) override {}
};

// The program takes no piece size, so this is the run it makes, made here with
// pieces of a few lines: every piece edge lies between two hits of a day, and
// most visitors' hits of a day lie in several pieces.
TEST(Downloads, SmallPiecesGiveTheKnownCounts) {
  const DownloadMonth month(MonthShape{.PadTo = size_t(1) << 20});
  const Place place;
  month.WriteTo(place.logs);
  // The rules as the command line makes them of the texts, crawlers from the
  // month's own list.
  auto rulesOf = [](const MonthRules& m) {
    HitRules r;
    r.Statuses = m.Statuses;
    if (m.Exclude) r.Excludes = {std::string(TrimBlanks(AsciiUpperText(DownloadMonth::kExclude)))};
    r.NoCrawlers = m.Crawlers != CrawlerList::Off;
    if (r.NoCrawlers) r.Crawlers = {"GOOGLEBOT", "BINGBOT", "WGET", "CURL/", "QUILLSYNC"};
    r.OnceADay = m.OnceADay;
    return r;
  };
  const MonthRules cases[] = {Case("status 200,206").rules,
                              Case("own crawler list").rules,
                              Case("once a day").rules,
                              {k200And206, true, CrawlerList::Own, true}};
  for (const MonthRules& rules : cases)
    for (const unsigned jobs : {2u, 16u})
      for (const uint64_t piece : {uint64_t(600), uint64_t(4096), uint64_t(100000)}) {
        const std::string what = FormatText("status %d, exclude %d, crawlers %d, once a day %d; jobs %u, piece %llu",
                                            !rules.Statuses.empty(), rules.Exclude, rules.Crawlers != CrawlerList::Off,
                                            rules.OnceADay, jobs, static_cast<unsigned long long>(piece));
        RunRequest request;
        request.Match1 = DownloadMonth::kMatch;
        request.Folder = place.logs;
        request.Mask = "*.log";
        request.Rules = rulesOf(rules);
        request.Options.Jobs = jobs;
        request.Options.PieceSize = piece;
        Quiet events;
        const RunOutcome outcome = RunCount(request, events);
        const MonthCounts want = month.Expect(rules);
        EXPECT_EQ(outcome.TotalHits, want.Total) << what;
        std::map<std::string, int64_t> days;
        for (const DayCount& d : outcome.Days.Days()) days[IsoDayText(d.Day)] = d.Hits;
        EXPECT_EQ(days, want.Days) << what;
        EXPECT_EQ(outcome.Days.Undated(), want.Undated) << what;
        EXPECT_EQ(LeftOutOf(outcome.Left), LeftOutOf(want.Left)) << what;
        if (!want.Files.empty()) {
          std::map<std::string, int64_t> files;
          for (const FileHits& f : outcome.Files) files[f.Name] = f.Hits;
          EXPECT_EQ(files, want.Files) << what;
        }
      }
}

// The line after the total names the rules in force and what each left out;
// without rules there is none.
TEST(Downloads, TheTextRunSaysWhatTheRulesLeftOut) {
  const DownloadMonth month;
  const Place place;
  month.WriteTo(place.logs);
  for (const char* what : {"no rule", "once a day", "status 2xx", "all"}) {
    const RuleCase& c = Case(what);
    const CmdResult r = RunCount(place.Args(c, {"--no-save"}));
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    const size_t total = r.out.find("All files");
    ASSERT_NE(total, std::string::npos) << r.out;
    const size_t from = r.out.find('\n', total) + 1;
    const std::string next = r.out.substr(from, r.out.find('\n', from) - from);
    const MonthCounts want = month.Expect(c.rules);
    EXPECT_NE(r.out.substr(total, from - total).find(" " + std::to_string(want.Total) + "\n"), std::string::npos)
        << what << ": " << r.out;
    if (!AnyRule(c.rules)) {
      EXPECT_EQ(next.rfind("High date from files: ", 0), 0u) << next;
      continue;
    }
    std::string items;
    auto item = [&](bool on, int64_t n, const char* name) {
      if (on) items += (items.empty() ? "" : ", ") + std::to_string(n) + " " + name;
    };
    item(c.rules.Exclude, want.Left.Excluded, "excluded");
    item(!c.rules.Statuses.empty(), want.Left.Status, "by status");
    item(c.rules.Crawlers != CrawlerList::Off, want.Left.Crawlers, "crawlers");
    item(c.rules.OnceADay, want.Left.Repeats, "repeats");
    item(true, want.Left.Unreadable, "unreadable");
    EXPECT_EQ(next, "Left out: " + items) << what;
  }
}

// The settings file's rules count unless the command line names the same rule
// (then its own counts) or says --rules-off (then only its own count).
TEST(Downloads, TheSettingsFilesRulesAndTheCommandLine) {
  const DownloadMonth month;
  const Place place;
  month.WriteTo(place.logs);
  const std::string allKept =
      std::string("[General]\nStatus=200,206\nExclude1=") + DownloadMonth::kExclude + "\nNocrawlers=1\nOnceaday=1\n";
  // clang-format off
  const struct { const char* what; std::string ini; std::vector<std::string> args; MonthRules rules; } cases[] = {
      {"all kept",                 allKept, {}, kAllRules},
      {"all kept, rules off",      allKept, {"--rules-off"}, {}},
      {"rules off, one given",     allKept, {"--rules-off", "--once-a-day"}, {{}, false, CrawlerList::Off, true}},
      {"status given over kept",   "[General]\nStatus=2xx\nOnceaday=1\n", {"--status", "200,206"},
                                   {k200And206, false, CrawlerList::Off, true}},
      {"own list kept",            "[General]\nNocrawlers=1\nCrawlerlist=" + place.list + "\n", {},
                                   {{}, false, CrawlerList::Own}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const std::string ini = place.dir.Write("kept.ini", c.ini);
    std::vector<std::string> args = {"--folder", place.logs, "--ini", ini};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectRun(args, c.rules, month.Expect(c.rules), c.what);
    EXPECT_EQ(place.dir.Read("kept.ini"), c.ini) << c.what << ": a run without a save writes nothing";
  }
}

MonthCounts Minus(MonthCounts a, const MonthCounts& b) {
  a.Total -= b.Total;
  a.Undated -= b.Undated;
  for (const auto& [day, n] : b.Days)
    if ((a.Days[day] -= n) == 0) a.Days.erase(day);
  a.Left.Excluded -= b.Left.Excluded;
  a.Left.Status -= b.Left.Status;
  a.Left.Crawlers -= b.Left.Crawlers;
  a.Left.Repeats -= b.Left.Repeats;
  a.Left.Unreadable -= b.Left.Unreadable;
  a.Files.clear();
  return a;
}

// The visitors of one day's hits and how many hits each has.
std::map<std::string, int> VisitorsOn(const DownloadMonth& month, int day) {
  std::map<std::string, int> visitors;
  for (const MonthHit& h : month.Hits())
    if (h.Day == day) ++visitors[test::VisitorOf(h)];
  return visitors;
}

// The morning of the 15th counted and saved, then the afternoon appended and
// counted new-only: a visitor of the morning is not counted again that day,
// but is on the next.
TEST(Downloads, AVisitorCountedAndSavedInTheMorningIsNotCountedAgainThatDay) {
  const DownloadMonth morning(MonthShape{.LastDay = 15, .LastSecond = 12 * 3600 - 1});
  const DownloadMonth day(MonthShape{.LastDay = 15});
  const DownloadMonth nextDay(MonthShape{.LastDay = 16});
  // The fixture: visitors of the morning come back in the afternoon and the
  // next day, so that a run that forgot them would count them again.
  const std::map<std::string, int> early = VisitorsOn(morning, 15), late = VisitorsOn(day, 15),
                                   next = VisitorsOn(nextDay, 16);
  int back = 0, backNextDay = 0;
  for (const auto& [visitor, hits] : early) {
    back += late.at(visitor) > hits;
    backNextDay += next.count(visitor) > 0;
  }
  ASSERT_GT(back, 2);
  ASSERT_GT(backNextDay, 2);

  const Place place;
  const std::string ini = place.dir.Path() + "Tallyvane.ini";
  const RuleCase& c = Case("once a day");
  const std::vector<std::string> args = place.Args(c, {"--ini", ini, "--new-only", "--save", "--json"});
  // clang-format off
  const struct { const char* what; const DownloadMonth& month; MonthCounts want; } runs[] = {
      {"to noon of the 15th", morning, morning.Expect(c.rules)},
      {"the afternoon",       day,     Minus(day.Expect(c.rules), morning.Expect(c.rules))},
      {"the 16th",            nextDay, Minus(nextDay.Expect(c.rules), day.Expect(c.rules))},
  };
  // clang-format on
  int64_t saved = 0;
  for (const auto& run : runs) {
    run.month.WriteTo(place.logs);
    const CmdResult r = RunCount(args);
    ASSERT_EQ(r.status, 0) << run.what << ": " << r.err;
    const json doc = json::parse(r.out);
    ExpectCounts(doc, c.rules, run.want, run.what);
    saved += run.want.Total;
    EXPECT_EQ(doc["saved_after"]["count"], saved) << run.what;
  }
}

}  // namespace
}  // namespace tv
