// --report: the page a completed run writes, read back; how it stands up to
// hostile names and extreme counts; and the writes it refuses, which leave no
// file and save nothing.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/HtmlReport.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/ReportPage.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::Element;
using test::ElementsOf;
using test::ParsePage;

// One hit on the leap day; with the count of 41 saved in kIni, one copy of it makes 42 and two
// make 43.
const std::string kHit = "10.0.0.1 - - [29/Feb/2024:10:00:00 +0000] \"GET /vadevid.exe/ HTTP/1.1\" 200 1\n";
const std::string kIni = "[General]\nSavecount=41\n";

// Maps each bar's date or month to its data-hits value. A second bar for the same key fails the
// test, where a plain assignment would hide it; a missing attribute makes at() throw, which gtest
// reports as a failure.
std::map<std::string, int64_t> BarsOf(const std::vector<Element>& page, const std::string& kind,
                                      const std::string& key) {
  std::map<std::string, int64_t> bars;
  for (const Element* e : ElementsOf(page, "rect", "bar " + kind)) {
    const std::string k = e->Attributes.at(key);
    EXPECT_TRUE(bars.emplace(k, std::stoll(e->Attributes.at("data-hits"))).second) << "two bars for " << k;
  }
  return bars;
}

double Attr(const Element& e, const char* name) { return std::stod(e.Attributes.at(name)); }

// What every page holds whatever the run: nothing that runs or loads, and the
// policy that forbids it.
void ExpectSelfContained(const std::string& page, const std::vector<Element>& elements) {
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  ASSERT_GE(elements.size(), 3u);
  EXPECT_EQ(elements[2].Name, "meta");
  EXPECT_EQ(elements[2].Attributes.count("charset") ? elements[2].Attributes.at("charset") : "", "utf-8");
  bool policy = false;
  for (const Element& e : elements) {
    EXPECT_NE(e.Name, "script");
    EXPECT_NE(e.Name, "link");
    EXPECT_NE(e.Name, "iframe");
    for (const auto& [key, value] : e.Attributes) {
      EXPECT_NE(key, "src");
      EXPECT_NE(key, "href");
      // Attributes such as onclick run script without a script element, so no name may begin with
      // on.
      EXPECT_NE(key.rfind("on", 0), 0u) << key;
    }
    if (e.Name == "meta" && e.Attributes.count("http-equiv") &&
        e.Attributes.at("http-equiv") == "Content-Security-Policy") {
      policy = true;
      // default-src 'none' blocks whatever the other two do not allow again: the inline styles and
      // images from data: addresses. The text is compared whole, so a changed policy has to be
      // changed here too.
      EXPECT_EQ(e.Attributes.at("content"), "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    }
    if (e.Name == "style") {
      // A style sheet can load other files through these two, and ParsePage has kept the raw CSS
      // in Text to search.
      EXPECT_EQ(e.Text.find("url("), std::string::npos);
      EXPECT_EQ(e.Text.find("@import"), std::string::npos);
    }
  }
  EXPECT_TRUE(policy) << "no Content-Security-Policy";
}

TEST(ReportPage, HoldsTheKnownHitsPerDayAndMonthOfTheLogs) {
  test::TempDir dir;
  const std::string logs = dir.MakeDir("logs");
  // The expected numbers come from the same table as the files: 20 hits, 1 of them undated, over 9
  // days and 7 months.
  const test::KnownLogs known = test::WriteKnownLogs(logs);
  const std::string report = dir.MakeDir("out") + "report.html";
  const test::CmdResult r = test::RunCount({"--folder", logs, "--no-save", "--report", report});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::ListFolder(dir.Path() + "out"), std::vector<std::string>{"report.html"}) << "a temporary stayed";

  const std::string page = test::ReadFile(report);
  const std::vector<Element> elements = ParsePage(page);
  ExpectSelfContained(page, elements);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;.log"), std::string::npos);
  // The file's name already contains the five characters &amp;, so its own & must be escaped once
  // more; leaving it alone would show the reader a different name.
  EXPECT_NE(page.find("o&#39;b&quot;&amp;amp;.log"), std::string::npos);

  // Comparing whole maps also rules out extra bars: a bar with 0 hits for an empty day would fail
  // here.
  EXPECT_EQ(BarsOf(elements, "day", "data-date"), known.Days);
  EXPECT_EQ(BarsOf(elements, "month", "data-month"), known.Months);
  const auto undated = ElementsOf(elements, "p", "undated");
  ASSERT_EQ(undated.size(), 1u);
  EXPECT_EQ(undated[0]->Attributes.at("data-hits"), std::to_string(known.Undated));

  std::map<std::string, int64_t> files;
  for (const Element& e : elements)
    if (e.Name == "td" && e.Attributes.count("class") && e.Attributes.at("class") == "text") {
      // The cell after the name in document order, which is its hit count as long as the name cell
      // holds no element of its own.
      const Element& hits = *(&e + 1);
      files[e.Text] = std::stoll(hits.Text);
    }
  EXPECT_EQ(files, known.Files);
  const auto total = ElementsOf(elements, "td", "hits total");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_EQ(total[0]->Text, std::to_string(known.Total));
  bool latest = false;
  for (const Element& e : elements)
    if (e.Name == "time") {
      latest = true;
      EXPECT_EQ(e.Attributes.at("datetime"), known.Latest);
      EXPECT_EQ(e.Text, known.Latest);
      const Element& line = elements[size_t(e.Parent)];
      // The short date of the C locale follows it.
      EXPECT_NE(line.Text.find("(01/01/2025)"), std::string::npos) << line.Text;
    }
  EXPECT_TRUE(latest);

  // Each day's bar stands where its day is on one time line: empty days are
  // gaps of the same width as a day.
  const auto days = ElementsOf(elements, "rect", "bar day");
  ASSERT_GE(days.size(), 3u);
  const auto centre = [](const Element* e) { return Attr(*e, "x") + Attr(*e, "width") / 2; };
  const int64_t first = test::DayOf(days.front()->Attributes.at("data-date"));
  // Chart units per day. From 2023-10-05 to 2025-01-01 is 454 days, so the bar of 2024-02-29, 147
  // days after the first, must stand 147/454 of the way along.
  const double perDay = (centre(days.back()) - centre(days.front())) /
                        double(test::DayOf(days.back()->Attributes.at("data-date")) - first);
  for (const Element* e : days) {
    const int64_t d = test::DayOf(e->Attributes.at("data-date"));
    EXPECT_NEAR(centre(e), centre(days.front()) + double(d - first) * perDay, 0.02) << e->Attributes.at("data-date");
    // The hover text names the day and its hits.
    const std::string hits = e->Attributes.at("data-hits");
    bool titled = false;
    // ElementsOf returned pointers into elements, so comparing addresses tells whether this title
    // sits in this bar. One hit reads 2024-03-01: 1 hit, several read 2024-02-29: 5 hits.
    for (const Element& t : elements)
      if (t.Name == "title" && t.Parent >= 0 && &elements[size_t(t.Parent)] == e)
        titled = t.Text == e->Attributes.at("data-date") + ": " + hits + (hits == "1" ? " hit" : " hits");
    EXPECT_TRUE(titled) << e->Attributes.at("data-date");
  }
  // The tallest bar is the day with the most hits, and the y axis reaches it.
  int64_t most = 0;
  for (const auto& [day, n] : known.Days) most = std::max(most, n);
  double tallest = 0, topTick = 0;
  for (const Element* e : days) tallest = std::max(tallest, Attr(*e, "height"));
  for (const Element* e : days)
    if (std::stoll(e->Attributes.at("data-hits")) == most) {
      EXPECT_DOUBLE_EQ(Attr(*e, "height"), tallest);
    }
  // Ticks of another chart, with larger sums, could hide a day axis that is too short. So the
  // tick's parent must be the y axis and that one's parent the day chart.
  for (const Element* t : ElementsOf(elements, "text", "tick"))
    if (elements[size_t(t->Parent)].Attributes.at("class") == "y axis" &&
        elements[size_t(elements[size_t(t->Parent)].Parent)].Attributes.at("class") == "chart day")
      topTick = std::max(topTick, std::stod(t->Text));
  EXPECT_GE(topTick, double(most));
}

struct RunRow {
  std::string name;
  std::function<void(const test::TempDir&)> setup;
  std::vector<std::string> args;  // added to --folder LOGS --report PAGE
  size_t dayBars = 0;
  std::string total;
  std::string contains;  // a text the page holds
  std::optional<std::string> input = std::nullopt;
};

// Every completed run writes its page, also one with nothing to show.
TEST(ReportPage, WrittenAfterEveryCompletedRun) {
  // Two hits on one day: one bar, a total of 2, and a saved count of 43 where the run saves.
  const auto hitLog = [](const test::TempDir& d) { d.Write("logs/a.log", kHit + kHit); };
  // clang-format off
  const std::vector<RunRow> rows{
      {.name = "NoFileMatched", .setup = [](const test::TempDir&) {}, .args = {"--no-save"},
       .total = "0", .contains = "No file matched the mask."},
      {.name = "FilesWithoutHits", .setup = [](const test::TempDir& d) { d.Write("logs/a.log", "GET / HTTP/1.1\n"); },
       .args = {"--no-save"}, .total = "0", .contains = "No hit with a date."},
      {.name = "OnlyUndatedHits",
       .setup = [](const test::TempDir& d) { d.Write("logs/a.log", "GET /vadevid.exe/ HTTP/1.1\n"); },
       .args = {"--no-save"}, .total = "1", .contains = "Hits with no date: 1"},
      {.name = "Json", .setup = hitLog, .args = {"--no-save", "--json"}, .dayBars = 1, .total = "2",
       .contains = "2024-02-29: 2 hits"},
      {.name = "Saved", .setup = hitLog, .args = {"--save"}, .dayBars = 1, .total = "2", .contains = "Match text 1"},
      {.name = "StandardInput", .setup = [](const test::TempDir&) {}, .args = {"--stdin"}, .dayBars = 1, .total = "1",
       .contains = "standard input", .input = kHit},
      {.name = "EmptyMatchTextShown", .setup = hitLog, .args = {"--no-save", "--match1", "2024"}, .dayBars = 1,
       .total = "2", .contains = "(empty)"},
  };
  // clang-format on
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so no page or saved count passes from one run to the next.
    test::TempDir dir;
    dir.MakeDir("logs");
    row.setup(dir);
    dir.Write("Tallyvane.ini", kIni);
    test::CountRun run;
    run.args = {"--folder", dir.Path() + "logs/",        "--report", dir.Path() + "page.html",
                "--ini",    dir.Path() + "Tallyvane.ini"};
    run.args.insert(run.args.end(), row.args.begin(), row.args.end());
    run.input = row.input;
    const test::CmdResult r = test::RunCount(run);
    ASSERT_EQ(r.status, 0) << r.err;
    if (row.name == "Json") {
      EXPECT_EQ(nlohmann::json::parse(r.out)["total"], 2);
    }
    if (row.name == "Saved") {
      EXPECT_NE(dir.Read("Tallyvane.ini").find("Savecount=43"), std::string::npos) << dir.Read("Tallyvane.ini");
    }
    const std::string page = dir.Read("page.html");
    const std::vector<Element> elements = ParsePage(page);
    ExpectSelfContained(page, elements);
    EXPECT_EQ(ElementsOf(elements, "rect", "bar day").size(), row.dayBars);
    EXPECT_EQ(ElementsOf(elements, "rect", "bar month").size(), row.dayBars);
    const auto total = ElementsOf(elements, "td", "hits total");
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(total[0]->Text, row.total);
    EXPECT_NE(page.find(row.contains), std::string::npos);
  }
}

struct RefusedRow {
  std::string name;
  // Makes what refuses the page; returns the page's name.
  std::function<std::string(const test::TempDir&)> setup;
  std::string why;  // what follows "Unable to write to PAGE" in the message
  // Runs the program as another user. The folder of that row keeps the write bit for its owner, so
  // the refusal needs a user that is neither the owner nor root.
  bool nobody = false;
  bool crawlerList = false;  // the page is named as the run's crawler list too
};

// A page that cannot be written is an error before the question: the results
// are out, nothing is saved, and no file (nor temporary) is left.
TEST(ReportPage, RefusedWriteLeavesNoFileAndSavesNothing) {
  const std::vector<RefusedRow> rows{
      {"MissingFolder", [](const test::TempDir& d) { return d.Path() + "missing/page.html"; }, "."},
      {"NameOfAFolder", [](const test::TempDir& d) { return d.MakeDir("out/page.html"); }, "."},
      {"NameOfAFolderWithoutSlash",
       [](const test::TempDir& d) {
         // MakeDir returns the path with a closing slash; this row passes the same folder without
         // it, so the name looks like that of a file.
         d.MakeDir("out/page.html");
         return d.Path() + "out/page.html";
       },
       "."},
      // A folder with no write bit at all is read-only to root too.
      {"FolderMarkedReadOnly",
       [](const test::TempDir& d) {
         const std::string out = d.MakeDir("out");
         // Takes away the three write bits and leaves read and search, so the listing taken before
         // and after the run still works.
         fs::permissions(out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return out + "page.html";
       },
       "."},
      {"FolderNotWritableForTheUser",
       [](const test::TempDir& d) {
         const std::string out = d.MakeDir("out");
         // Mode 755 with the test's own user as owner: the other user may enter and list the
         // folder but not create a file in it.
         fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
         return out + "page.html";
       },
       ".", true},
      {"ReadOnlyPage",
       [](const test::TempDir& d) {
         const std::string page = d.Write("out/page.html", "old page");
         fs::permissions(page, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return page;
       },
       "."},
      {"TheSettingsFile", [](const test::TempDir& d) { return d.Path() + "state/Tallyvane.ini"; },
       ": it holds the saved values."},
      {"ALogOfTheRun", [](const test::TempDir& d) { return d.Path() + "logs/a.log"; }, ": the run counted that file."},
      {"TheCrawlerList", [](const test::TempDir& d) { return d.Write("out/crawlers.txt", "examplebot\n"); },
       ": the run read its crawler list from it.", false, true},
      {"ALinkToTheCrawlerList",
       [](const test::TempDir& d) {
         // --report and --crawler-list both get the link's name here, so the run reads its list
         // through the link and must not write the page over it.
         fs::create_symlink(d.Write("out/crawlers.txt", "examplebot\n"), d.Path() + "out/page.html");
         return d.Path() + "out/page.html";
       },
       ": the run read its crawler list from it.", false, true},
      {"ALinkToALogOfTheRun",
       [](const test::TempDir& d) {
         // The link and the log have different names, so comparing the names as text would not
         // find that they are one file.
         fs::create_symlink(d.Path() + "logs/a.log", d.Path() + "out/page.html");
         return d.Path() + "out/page.html";
       },
       ": the run counted that file."},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const std::string logs = dir.MakeDir("logs");
    dir.MakeDir("out");
    dir.Write("logs/a.log", kHit);
    dir.MakeDir("state");
    const std::string ini = dir.Write("state/Tallyvane.ini", kIni);
    test::CountRun run;
    if (row.nobody) {
      run.user = test::Unprivileged();
      if (!run.user) {
        std::cout << "[ SKIPPED  ] " << row.name << ": no unprivileged user to run as\n";
        continue;
      }
      fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
      // The settings must be writable for that user; otherwise a failed save, not the refused
      // page, could be why the count stays at 41.
      ASSERT_EQ(chown((dir.Path() + "state").c_str(), run.user->first, run.user->second), 0);
      ASSERT_EQ(chown(ini.c_str(), run.user->first, run.user->second), 0);
      run.exe = test::CopyForEveryone(dir.MakeDir("bin"));
    }
    // Comes before the snapshot, so that what the row itself makes does not count as a change.
    const std::string page = row.setup(dir);
    // Takes a picture of the tree: regular files with their contents, folders and links with an
    // empty text, so for those just their presence is compared. is_regular_file follows a link,
    // hence the second test; a linked log is still compared under its own name.
    const auto before = [&] {
      std::map<std::string, std::string> files;
      for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
        files[e.path().string()] = e.is_regular_file() && !e.is_symlink() ? test::ReadFile(e.path()) : "";
      return files;
    };
    const auto was = before();
    // With --save a completed run stores the new count, so settings still at 41 show that the
    // refusal stops the saving.
    run.args = {"--folder", logs, "--ini", ini, "--save", "--report", page};
    if (row.crawlerList) run.args.insert(run.args.end(), {"--no-crawlers", "--crawler-list", page});
    const test::CmdResult r = test::RunCount(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tallyvane-count: Unable to write to " + page + row.why + "\n");
    EXPECT_NE(r.out.find("All files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Current hit count is 42, saved hit count is 41"), std::string::npos) << r.out;
    EXPECT_EQ(before(), was) << "a file was written, left behind or saved";
  }
}

// Ctrl-C during the count: no page.
TEST(ReportPage, StoppedRunWritesNone) {
  test::TempDir dir;
  const std::string logs = dir.MakeDir("logs");
  dir.Write("logs/z.log", "");
  // A sparse 64 GiB log that takes seconds to read.
  ASSERT_EQ(::truncate((logs + "z.log").c_str(), off_t(64) << 30), 0);
  const std::string page = dir.Path() + "page.html";
  std::string exe = TALLYVANE_COUNT_EXE;
  const std::vector<std::string> args{exe, "--folder", logs, "--no-save", "--ini", logs + "x.ini", "--report", page};
  const pid_t pid = ::fork();
  // The child turns into the program. Should execv fail, _exit(98) ends the child before it can
  // run on into the test's own code, and 98 fails the check for 130 below.
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    (void)!std::freopen("/dev/null", "w", stdout);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  ASSERT_GT(pid, 0);
  // Time for the program to start and be in the middle of the count. A log read to its end before
  // the signal would give a finished run and no exit code 130.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The program has to catch the signal and exit by itself with 130, that is 128 + 2 for SIGINT;
  // being killed by the signal fails WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_EQ(test::ListFolder(dir.Path()), std::vector<std::string>{"logs"});
}

TEST(ReportPage, TextsAreEscapedAndShownAsValidUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  // Each pair is input and expected output. The number of U+FFFD depends on how far a sequence was
  // valid: e2 82 is a good start cut short and gives one, while in e0 80 80 the second byte may
  // not follow e0, so the three bytes stand alone and give three. The length 3 for a\0b keeps the
  // text from ending at its zero byte.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes that are not UTF-8, each broken sequence as one U+FFFD.
      {"a\xffz", "a" + fffd + "z"},
      {"\x80", fffd},
      {"\xc0\x80", fffd + fffd},                        // overlong
      {"\xe0\x80\x80", fffd + fffd + fffd},             // overlong
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xe2\x82", fffd},                               // cut short at the end
      {"\xe2\x82z", fffd + "z"},                        // cut short before an ASCII byte
      {"\xf0\x9f\x98", fffd},
      // Controls, which the HTML parser would report: C0 and DEL as their
      // pictures, C1 and noncharacters as U+FFFD.
      {std::string("a\0b", 3),
       "a\xe2\x90\x80"
       "b"},
      {"\t\n\x1b\x7f", "\xe2\x90\x89\xe2\x90\x8a\xe2\x90\x9b\xe2\x90\xa1"},
      {"\xc2\x85", fffd},
      {"\xef\xb7\x90\xef\xbf\xbe\xf4\x8f\xbf\xbf", fffd + fffd + fffd},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(HtmlText(bytes), shown) << bytes;
}

// The rules the run counted by stand with its texts, and what each left out
// in a table of its own after the files; a run without rules shows neither.
TEST(ReportPage, ShowsTheRulesAndWhatTheyLeftOut) {
  HitRules all;
  // Ranges with both ends given; a single code is a range onto itself, and the two are expected on
  // the page as 200,206.
  all.Statuses = {{200, 200}, {206, 206}};
  all.Excludes = {"<SCRIPT>", "A&B"};
  all.NoCrawlers = true;
  all.Crawlers = {"EXAMPLEBOT", "CRAWLY"};
  all.OnceADay = true;
  HitRules status;
  status.Statuses = {{404, 404}};
  const struct {
    const char* name;
    HitRules rules;
    LeftOut left;
    std::vector<std::string> terms;                         // the run list's terms past the match texts
    std::vector<std::pair<std::string, std::string>> rows;  // data-rule, hits
  } cases[] = {
      {"NoRules", {}, {}, {}, {}},
      {"AllOn",
       all,
       {.Excluded = 1, .Status = 2, .Crawlers = 3, .Repeats = 4, .Unreadable = 5},
       {"Status", "Exclude texts", "Crawlers", "Once a day"},
       {{"excluded", "1"}, {"status", "2"}, {"crawlers", "3"}, {"repeats", "4"}, {"unreadable", "5"}}},
      {"StatusOnly", status, {.Status = 12}, {"Status"}, {{"status", "12"}, {"unreadable", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand and passed straight to HtmlReportPage, so no program runs. One undated hit in
    // one file keeps the total, the file list and the days in agreement.
    RunOutcome outcome;
    outcome.FilesFound = true;
    outcome.Files.push_back({"a.log", 1});
    outcome.TotalHits = 1;
    outcome.Days.AddUndated(1);
    outcome.Rules = c.rules;
    outcome.Left = c.left;
    const std::string page = HtmlReportPage(RunRequest{}, outcome, "/lists/<crawlers>.txt");
    const std::vector<Element> elements = ParsePage(page);
    ExpectSelfContained(page, elements);
    std::vector<std::string> terms;
    for (const Element& e : elements)
      if (e.Name == "dt") terms.push_back(e.Text);
    // begin() + 4 below needs four terms; they are the ones that stand on the page with or without
    // rules.
    ASSERT_GE(terms.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(terms.begin() + 4, terms.end()), c.terms);

    std::vector<std::pair<std::string, std::string>> rows;
    for (const Element& e : elements)
      if (e.Name == "tr" && e.Attributes.count("data-rule")) {
        const Element& hits = *(&e + 2);  // the row's th, then its td
        // Guards the step of two elements above: an element added inside the th would move the td
        // and fail here instead of giving a wrong number.
        EXPECT_EQ(hits.Attributes.at("class"), "hits");
        rows.emplace_back(e.Attributes.at("data-rule"), hits.Text);
      }
    // Order counts as well. StatusOnly expects status 12 and then unreadable 0: the unreadable row
    // appears even with 0, while rules that are off have no row.
    EXPECT_EQ(rows, c.rows);
    const auto total = ElementsOf(elements, "td", "hits left-out-total");
    EXPECT_EQ(ElementsOf(elements, "table", "left-out").size(), c.rows.empty() ? 0u : 1u);
    EXPECT_EQ(page.find("Left out") == std::string::npos, c.rows.empty());
    if (!c.rows.empty()) {
      ASSERT_EQ(total.size(), 1u);
      EXPECT_EQ(total[0]->Text, std::to_string(c.left.Total()));
    }
  }
  // The texts are shown escaped, each exclude text on its own.
  RunOutcome outcome;
  outcome.Rules = all;
  const std::string page = HtmlReportPage(RunRequest{}, outcome, "/lists/<crawlers>.txt");
  const std::vector<Element> elements = ParsePage(page);
  std::vector<std::string> excludes;
  for (const Element* e : ElementsOf(elements, "span", "text exclude")) excludes.push_back(e->Text);
  EXPECT_EQ(excludes, (std::vector<std::string>{"<SCRIPT>", "A&B"}));
  EXPECT_EQ(page.find("<SCRIPT>"), std::string::npos);
  EXPECT_NE(page.find("&lt;crawlers&gt;.txt"), std::string::npos);
  EXPECT_NE(page.find("200,206"), std::string::npos);
  EXPECT_NE(page.find("2 signatures"), std::string::npos);
}

// Counts and spans at the limits the types allow still make a page whose
// geometry stays inside the chart.
TEST(ReportPage, ExtremeCountsAndSpansStayInsideTheChart) {
  const auto day = [](const char* iso) { return *ParseIsoDay(iso); };
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  // The hits of a case must add up without overflow, as TotalHits takes their sum: kMost / 2 twice
  // is kMost - 1, and 1 + (kMost - 1) is exactly kMost.
  const std::vector<std::pair<std::string, std::vector<DayCount>>> cases{
      {"OneDayOneHit", {{day("2024-02-29"), 1}}},
      {"FirstAndLastDayOfTheCalendar", {{day("0001-01-01"), kMost / 2}, {day("9999-12-31"), kMost / 2}}},
      {"TheMostHitsOnOneDay", {{day("2024-01-01"), 1}, {day("2024-01-02"), kMost - 1}}},
      {"ManyDays", {}},
  };
  for (const auto& [name, days] : cases) {
    SCOPED_TRACE(name);
    RunOutcome outcome;
    outcome.FilesFound = true;
    std::vector<DayCount> all = days;
    // Every third day from 2020 through 2025: 2192 days give 731 bars, close together on one
    // chart.
    if (name == "ManyDays")
      for (DayNumber d = day("2020-01-01"); d < day("2026-01-01"); d += 3) all.push_back({d, d % 7 + 1});
    for (const DayCount& d : all) {
      outcome.Days.AddDay(d.Day, d.Hits);
      outcome.TotalHits += d.Hits;
    }
    outcome.Files.push_back({"a.log", outcome.TotalHits});
    const std::string page = HtmlReportPage(RunRequest{}, outcome);
    // A division by a zero span, as one single day could cause, would print nan or inf. The search
    // covers the whole page, so its wording must not contain these letters either, as in info.
    EXPECT_EQ(page.find("nan"), std::string::npos);
    EXPECT_EQ(page.find("inf"), std::string::npos);
    const std::vector<Element> elements = ParsePage(page);
    const auto bars = ElementsOf(elements, "rect", "bar day");
    EXPECT_EQ(bars.size(), all.size());
    for (const Element* e : bars) {
      // A day with 1 hit beside one with kMost - 1 scales to almost nothing; it must still be
      // drawn at least 1 high.
      EXPECT_GE(Attr(*e, "height"), 1.0);
      EXPECT_GE(Attr(*e, "y"), 0.0);
      EXPECT_GE(Attr(*e, "x"), 0.0);
      EXPECT_LE(Attr(*e, "x") + Attr(*e, "width"), 960.0);
      EXPECT_LE(Attr(*e, "y") + Attr(*e, "height"), 320.0);
    }
    // The y axis counts up from 0 and never wraps round.
    int64_t last = -1;
    for (const Element* t : ElementsOf(elements, "text", "tick")) {
      if (elements[size_t(t->Parent)].Attributes.at("class") != "y axis") continue;
      const int64_t v = std::stoll(t->Text);
      // The bars' group and the y axis share one parent, the chart; a different one means the tick
      // belongs to another chart. bars.front() relies on each case having at least one day.
      if (elements[size_t(t->Parent)].Parent != elements[size_t(bars.front()->Parent)].Parent) continue;
      // last starts at -1, so a first tick of 0 passes; a value that overflowed into the negative
      // would be smaller than the one before.
      EXPECT_GT(v, last) << t->Text;
      last = v;
    }
    EXPECT_GE(last, 1);
  }
}

}  // namespace
}  // namespace tv
