// The hit rule options: what they read, how they override the settings file's
// rules, and how a rule that cannot be used ends the program: bad usage (2)
// for a value typed, a failure (1) naming the settings entry or the list, and
// nothing written either way.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/RunRules.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

// ParseArgs gets a main-style argv: the program name goes in front, and the closing null pointer
// is not counted. The name must be inserted before the pointers are gathered, because the insert
// moves the strings they point into.
ParsedArgs Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tallyvane-count");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseArgs(int(argv.size() - 1), argv.data(), "/logs/");
}

// Two crawler lists of the test's own and one that is missing.
struct Lists {
  // Declared first because members are built in order: the two lists below are written through it.
  test::TempDir dir;
  // Holds a comment, a blank line and a padded name, so that a row reading it can expect just
  // EXAMPLEBOT and CRAWLY.
  std::string a = dir.Write("a.txt", "# crawlers\nExampleBot\n\n  crawly  \n");
  std::string b = dir.Write("b.txt", "otherbot\n");
  // Only the path is made; no file is written there.
  std::string missing = dir.Path() + "missing.txt";
};

// One set of settings entries and options with the rules they must give. The settings are a
// function rather than a value because they may name list files, whose paths exist only once the
// test loop has made the row's Lists.
struct OverrideRow {
  const char* name;
  std::function<RuleTexts(const Lists&)> settings;
  std::vector<std::string> args;
  std::vector<StatusSpan> statuses;
  std::vector<std::string> excludes;
  // The crawler list read ("a", "b" or "default"), or none.
  std::string crawlerList;
  // Rows that expect false may leave this last field out.
  bool onceADay = false;
};

// Every rule set at once, so that a row shows which ones an option replaces and which stay. The
// exclude " Spam " is padded and in mixed case on purpose: the rule made from it must be "SPAM".
RuleTexts AllOn(const Lists& lists) {
  RuleTexts t;
  t.Statuses = "200,206";
  t.Excludes = {"/robots.txt", " Spam "};
  t.NoCrawlers = true;
  t.CrawlerList = lists.a;
  t.OnceADay = true;
  return t;
}

// Settings entries x options -> the rules of the run.
TEST(RuleOptions, OverrideTheSettingsFileRuleByRule) {
  const auto none = [](const Lists&) { return RuleTexts{}; };
  // Builds a row's settings from one small change to empty entries. The inner lambda holds its own
  // copy of the change, since it is called long after this one has returned.
  const auto withSetting = [](std::function<void(RuleTexts&, const Lists&)> set) {
    return [set](const Lists& lists) {
      RuleTexts t;
      set(t, lists);
      return t;
    };
  };
  // A single status becomes a span whose ends are equal, so "200,206" gives two spans, while "2xx"
  // gives the one span 200 to 299.
  const std::vector<StatusSpan> okOrPartial{{200, 200}, {206, 206}};
  const std::vector<std::string> allExcludes{"/ROBOTS.TXT", "SPAM"};
  // clang-format off
  const std::vector<OverrideRow> rows{
      {"NothingAnywhere", none, {}, {}, {}, "", false},
      {"OptionsAlone", none,
       {"--status", "2xx, 304", "--exclude", "a", "--no-crawlers", "--once-a-day"},
       {{200, 299}, {304, 304}}, {"A"}, "default", true},
      {"SettingsAlone", AllOn, {}, okOrPartial, allExcludes, "a", true},
      {"RulesOff", AllOn, {"--rules-off"}, {}, {}, "", false},
      {"RulesOffThenOneRule", AllOn, {"--rules-off", "--once-a-day"}, {}, {}, "", true},
      {"RulesOffAfterTheOption", AllOn, {"--status", "404", "--rules-off"}, {{404, 404}}, {}, "", false},
      {"StatusReplaced", AllOn, {"--status", "300-399"}, {{300, 399}}, allExcludes, "a", true},
      {"LastStatusWins", none, {"--status", "200", "--status", "404"}, {{404, 404}}, {}, "", false},
      // A text given twice is searched for once.
      {"ExcludesReplacedInOrder", AllOn, {"--exclude", " zeta ", "--exclude", "Alpha", "--exclude", "zeta"},
       okOrPartial, {"ZETA", "ALPHA"}, "a", true},
      {"ListReplaced", AllOn, {"--crawler-list", "B"}, okOrPartial, allExcludes, "b", true},
      {"ListOfTheSettingsFileWithCrawlersOnByOption",
       withSetting([](RuleTexts& t, const Lists& l) { t.CrawlerList = l.a; }), {"--no-crawlers"}, {}, {}, "a"},
      {"ListOfTheSettingsFileUnusedWhileCrawlersCount",
       withSetting([](RuleTexts& t, const Lists& l) { t.CrawlerList = l.missing; }), {}, {}, {}, ""},
      {"CrawlersOnWithoutAListUseTheInstalledOne",
       withSetting([](RuleTexts& t, const Lists&) { t.NoCrawlers = true; }), {}, {}, {}, "default"},
      {"BlankEntriesAreOff",
       withSetting([](RuleTexts& t, const Lists&) { t.Statuses = "  "; t.Excludes = {"", " "}; }), {}, {}, {}, ""},
      // A settings entry that cannot be used is not read when an option replaces it.
      {"BadStatusEntryReplaced", withSetting([](RuleTexts& t, const Lists&) { t.Statuses = "2x"; }),
       {"--status", "200"}, {{200, 200}}, {}, ""},
      {"BadEntriesWithRulesOff",
       withSetting([](RuleTexts& t, const Lists& l) {
         // Each of these entries would be refused if it were read, so the row passes only when
         // --rules-off keeps MakeCountRules from looking at them.
         t.Statuses = "abc"; t.Excludes = {"a\x1a"}; t.NoCrawlers = true; t.CrawlerList = l.missing; }),
       {"--rules-off"}, {}, {}, ""},
  };
  // clang-format on
  for (const OverrideRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, and before the settings function and the arguments need its paths.
    const Lists lists;
    // The table cannot know the path of the temporary list, so "B" stands in for it and is swapped
    // in a copy of the row's arguments.
    std::vector<std::string> args = row.args;
    for (std::string& a : args)
      if (a == "B") a = lists.b;
    const ParsedArgs parsed = Parse(args);
    // Without a Count action there are no rules worth comparing, so this ends the whole test,
    // later rows included.
    ASSERT_EQ(parsed.What, ParsedArgs::Action::Count) << parsed.Problem;
    // The entries come straight from the row, so no settings file has to exist at this path.
    const CountRules made = MakeCountRules(parsed.Options, row.settings(lists), "/x/Tallyvane.ini");
    EXPECT_EQ(made.Rules.Statuses, row.statuses);
    EXPECT_EQ(made.Rules.Excludes, row.excludes);
    EXPECT_EQ(made.Rules.OnceADay, row.onceADay);
    // The expected list also tells whether crawlers are left out: "a", "b" and "default" mean yes,
    // an empty name means no.
    EXPECT_EQ(made.Rules.NoCrawlers, !row.crawlerList.empty());
    const std::string list = row.crawlerList == "a"         ? lists.a
                             : row.crawlerList == "b"       ? lists.b
                             : row.crawlerList == "default" ? DefaultCrawlerListPath()
                                                            : "";
    EXPECT_EQ(made.CrawlerList, list);
    // For "default" only the path above is compared, since the names in the installed list are not
    // the test's to fix.
    if (row.crawlerList == "a") {
      EXPECT_EQ(made.Rules.Crawlers, (std::vector<std::string>{"EXAMPLEBOT", "CRAWLY"}));
    } else if (row.crawlerList == "b") {
      EXPECT_EQ(made.Rules.Crawlers, std::vector<std::string>{"OTHERBOT"});
    } else if (row.crawlerList.empty()) {
      EXPECT_TRUE(made.Rules.Crawlers.empty());
    }
  }
}

// A value typed that no rule can use is bad usage, found as the arguments are
// read.
TEST(RuleOptions, BadValuesAreBadUsage) {
  // clang-format off
  const struct {
    std::vector<std::string> args;
    // A start that ends in a space must be followed by the reason for the refusal; one that ends
    // otherwise is compared as it stands, and more text may follow it.
    std::string problem;  // the start of it
  } cases[] = {
      {{"--status", "2x"},                  "option '--status': "},
      {{"--status", "299-200"},             "option '--status': "},
      {{"--status", "99"},                  "option '--status': "},
      {{"--status", "200,,206"},            "option '--status': "},
      {{"--status="},                       "option '--status' needs a status list such as 200,206 or 200-299 or 2xx"},
      {{"--status", " "},                   "option '--status' needs a status list such as 200,206 or 200-299 or 2xx"},
      {{"--exclude="},                      "option '--exclude': "},
      {{"--exclude", " \t "},               "option '--exclude': "},
      {{"--exclude", "a\nb"},               "option '--exclude': "},
      {{"--crawler-list="},                 "option '--crawler-list' needs a file name"},
      {{"--no-crawlers=yes"},               "option '--no-crawlers' takes no value"},
      {{"--once-a-day=1"},                  "option '--once-a-day' takes no value"},
      {{"--rules-off=1"},                   "option '--rules-off' takes no value"},
      {{"--exclude"},                       "option '--exclude' needs a value"},
      {{"--no"},                            "option '--no' is ambiguous (--no-save, --no-crawlers)"},
      {{"--history", "--status", "200"},    "option '--history' cannot go with '--status'"},
      {{"--history", "--exclude", "x"},     "option '--history' cannot go with '--exclude'"},
      {{"--history", "--no-crawlers"},      "option '--history' cannot go with '--no-crawlers'"},
      {{"--history", "--crawler-list", "x"}, "option '--history' cannot go with '--crawler-list'"},
      {{"--history", "--once-a-day"},       "option '--history' cannot go with '--once-a-day'"},
      {{"--history", "--rules-off"},        "option '--history' cannot go with '--rules-off'"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const ParsedArgs parsed = Parse(c.args);
    EXPECT_EQ(parsed.What, ParsedArgs::Action::Usage) << c.args[0];
    // With position 0, rfind can match only at the very start, so this asks whether the problem
    // begins with the expected text.
    EXPECT_EQ(parsed.Problem.rfind(c.problem, 0), 0u) << parsed.Problem;
    // The message of the rule that refused it follows, ending the line's first part.
    if (c.problem.back() == ' ') {
      // "option '--status': " on its own would pass the check above, so the text must also be
      // longer than that start.
      EXPECT_GT(parsed.Problem.size(), c.problem.size()) << parsed.Problem;
      EXPECT_NE(parsed.Problem.back(), '.') << parsed.Problem;
    }
  }
}

// One combination that parses but cannot be made into rules, with the kind of error and the parts
// of its message to look for.
struct RefusedRow {
  const char* name;
  std::function<RuleTexts(const Lists&)> settings;
  std::vector<std::string> args;
  bool usage;           // RulesUsageError, else RuleError
  // An empty text cannot be checked as an ending, since every message ends with it; the RuleError
  // branch then checks that no settings entry is named.
  std::string ends;     // how the message ends ("" for no entry named)
  // Looked at for a RuleError only. Left empty it is found in any message, so rows without it need
  // no special case.
  std::string holds{};  // a text the message holds
};

TEST(RuleOptions, RulesThatCannotBeUsedNameWhereTheyCameFrom) {
  const auto setting = [](std::function<void(RuleTexts&, const Lists&)> set) {
    return [set](const Lists& lists) {
      RuleTexts t;
      set(t, lists);
      return t;
    };
  };
  const auto none = [](const Lists&) { return RuleTexts{}; };
  // clang-format off
  const std::vector<RefusedRow> rows{
      {"ListWithoutCrawlersLeftOut", none, {"--crawler-list", "B"}, true, "; add '--no-crawlers'"},
      {"ListWhileRulesOffDropsTheSettingsCrawlers", AllOn, {"--rules-off", "--crawler-list", "B"}, true,
       "('--rules-off' drops the settings file's rule); add '--no-crawlers'"},
      {"StatusEntry", setting([](RuleTexts& t, const Lists&) { t.Statuses = "2x"; }), {}, false,
       " (the entry Status of /x/Tallyvane.ini)", "2x"},
      {"SecondExcludeEntry", setting([](RuleTexts& t, const Lists&) { t.Excludes = {"fine", "cut\x1ahere"}; }), {},
       false, " (the entry Exclude2 of /x/Tallyvane.ini)"},
      {"CrawlerListEntry",
       setting([](RuleTexts& t, const Lists& l) { t.NoCrawlers = true; t.CrawlerList = l.missing; }), {}, false,
       " (the entry Crawlerlist of /x/Tallyvane.ini)", "missing.txt"},
      {"EmptyCrawlerListEntry",
       setting([](RuleTexts& t, const Lists& l) { t.NoCrawlers = true; t.CrawlerList = l.dir.Write("e.txt", "# none\n"); }),
       {}, false, " (the entry Crawlerlist of /x/Tallyvane.ini)", "e.txt"},
      {"CrawlerListOption", none, {"--no-crawlers", "--crawler-list", "MISSING"}, false, "", "missing.txt"},
      {"CrawlerListOptionOverASettingsList", AllOn, {"--crawler-list", "MISSING"}, false, "", "missing.txt"},
  };
  // clang-format on
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Lists lists;
    std::vector<std::string> args = row.args;
    // MISSING becomes a path in the row's own folder where nothing was written, so reading that
    // list has to fail.
    for (std::string& a : args) a = a == "B" ? lists.b : a == "MISSING" ? lists.missing : a;
    const ParsedArgs parsed = Parse(args);
    // These arguments are well formed one by one. What is wrong shows only beside the settings
    // entries or the list file, so parsing must succeed and the refusal must come from
    // MakeCountRules.
    ASSERT_EQ(parsed.What, ParsedArgs::Action::Count) << parsed.Problem;
    try {
      MakeCountRules(parsed.Options, row.settings(lists), "/x/Tallyvane.ini");
      // Reached only when nothing was thrown. It records the failure without throwing, so the
      // remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const RulesUsageError& e) {
      // The handler that is entered tells the kind of error, so each one compares itself with the
      // row's flag.
      EXPECT_TRUE(row.usage) << e.Message();
      EXPECT_TRUE(e.Message().ends_with(row.ends)) << e.Message();
    } catch (const RuleError& e) {
      EXPECT_FALSE(row.usage) << e.Message();
      // A list typed as an option must not be blamed on the settings file, even when, as with
      // AllOn, the file has a list of its own.
      if (row.ends.empty()) {
        EXPECT_EQ(e.Message().find("(the entry"), std::string::npos) << e.Message();
      } else {
        EXPECT_TRUE(e.Message().ends_with(row.ends)) << e.Message();
      }
      EXPECT_NE(e.Message().find(row.holds), std::string::npos) << e.Message();
    }
  }
}

// Through the program: the exit status tells usage from failure, the message
// is one line, and nothing is written or created.
TEST(RuleOptions, RefusedRunsWriteNothing) {
  // A line that counts as a hit, so a run that wrongly got past its rules would have something to
  // count and save.
  const std::string hit = "1.2.3.4 - - [01/Mar/2024:10:00:00 +0000] \"GET /vadevid.exe/ HTTP/1.1\" 200 1\n";
  const std::string ini = "[General]\nSavedate=03/01/2024\nSavecount=5\n";
  // clang-format off
  const struct {
    const char* name;
    std::string entries;  // added to the settings file
    std::vector<std::string> args;
    int status;
    // May hold the same @ marks as the arguments; they are filled in before the comparison.
    std::string err;  // what the message holds
  } cases[] = {
      {"BadOptionValue", "", {"--status", "2x"}, 2, "tallyvane-count: option '--status': "},
      {"ListWithoutCrawlers", "", {"--crawler-list", "@LIST"}, 2,
       "tallyvane-count: option '--crawler-list' names the crawlers to leave out"},
      {"ListWhileRulesOff", "Nocrawlers=1\n", {"--rules-off", "--crawler-list", "@LIST"}, 2,
       "('--rules-off' drops the settings file's rule); add '--no-crawlers'\n"},
      {"BadStatusEntry", "Status=20x\n", {}, 1, "(the entry Status of @INI)"},
      {"BadStatusEntryEvenWithJson", "Status=20x\n", {"--json"}, 1, "(the entry Status of @INI)"},
      // An empty entry is no text, but the entries after it keep their names.
      {"BadExcludeAfterAnEmptyOne", "Exclude1=\nExclude2=cut\x1ahere\n", {}, 1, "(the entry Exclude2 of @INI)"},
      {"MissingListEntry", "Nocrawlers=1\nCrawlerlist=@DIR/missing.txt\n", {}, 1, "(the entry Crawlerlist of @INI)"},
      {"MissingListOption", "", {"--no-crawlers", "--crawler-list", "@DIR/missing.txt"}, 1, "missing.txt"},
      {"ListIsAFolder", "", {"--no-crawlers", "--crawler-list", "@DIR"}, 1, "tallyvane-count: "},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.MakeDir("logs");
    dir.Write("logs/a.log", hit);
    const std::string list = dir.Write("list.txt", "examplebot\n");
    // Puts the case's real paths in place of the @ marks. "@DIR/" comes before "@DIR" because the
    // folder's path already ends in a slash: "@DIR/missing.txt" would otherwise get two. A
    // replacement must not contain its own mark, or the inner loop would never end.
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"@INI", dir.Path() + "Tallyvane.ini"},
                                     {"@DIR/", dir.Path()},
                                     {"@DIR", dir.Path()},
                                     {"@LIST", list}})
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
      return text;
    };
    // The case's entries follow the [General] lines and so fall in that section. The text is kept
    // to compare the file with after the run.
    const std::string iniText = fill(ini + c.entries);
    dir.Write("Tallyvane.ini", iniText);
    test::CountRun run;
    // Saving is asked for outright, so an unchanged settings file shows that the refusal came
    // before the save.
    run.args = {"--folder", dir.Path() + "logs/", "--ini", dir.Path() + "Tallyvane.ini", "--save"};
    for (const std::string& a : c.args) run.args.push_back(fill(a));
    const test::CmdResult r = test::RunCount(run);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(fill(c.err)), std::string::npos) << r.err;
    // The first line break must be the last character, which makes the message exactly one line.
    // An empty message would also compare equal here, npos being the size 0 less 1, but the check
    // above has already failed for it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(dir.Read("Tallyvane.ini"), iniText);
    // A ledger, temporary or backup file left beside the settings file would show up as an extra
    // name.
    EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"Tallyvane.ini", "list.txt", "logs"}));
  }
}

}  // namespace
}  // namespace tv
