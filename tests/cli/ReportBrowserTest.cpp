// The report page in a real browser: headless Chromium loads it from its file
// and dumps the DOM it built; the page must log nothing to the console (a
// blocked load, script or style says so there) and show one bar per day with
// hits. Skipped, saying so, only where Chromium is not installed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/cli/ReportPage.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::Element;
using test::ElementsOf;

// The browser on PATH; empty when there is none.
std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string exe = folder + "/" + name;
      if (!folder.empty() && ::access(exe.c_str(), X_OK) == 0) return exe;
    }
  return {};
}

struct Loaded {
  bool ran = false;
  std::string dom;
  std::vector<std::string> console;  // the console messages the page caused
  std::string log;                   // the browser's whole log, for a failure's message
};

// Loads the page in a browser of its own (its own profile in `scratch`) and
// takes its DOM and console messages. The browser logs each console message
// on standard error as "[...:INFO:CONSOLE(line)] ..." (":CONSOLE:line]" in
// newer versions); the rest of that log is the browser talking to itself.
Loaded LoadInBrowser(const std::string& exe, const std::string& page, const std::string& scratch) {
  test::CountRun run;
  run.exe = exe;
  run.ownIni = false;
  run.timeoutSeconds = 120;
  run.args = {"--headless",
              "--no-sandbox",
              "--disable-gpu",
              "--enable-logging=stderr",
              "--v=0",
              "--no-first-run",
              "--user-data-dir=" + scratch + "profile",
              "--dump-dom",
              "file://" + page};
  run.env = {{"HOME", scratch}};
  const test::CmdResult r = test::RunCount(run);
  Loaded loaded;
  loaded.ran = r.status == 0 && !r.timedOut;
  loaded.dom = r.out;
  loaded.log = r.err;
  std::stringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.find(":CONSOLE") != std::string::npos) loaded.console.push_back(line);
  return loaded;
}

class ReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (chromium_.empty())
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it); the page was not loaded in a "
                      "browser";
    logs_ = dir_.MakeDir("logs");
    known_ = test::WriteKnownLogs(logs_);
    page_ = dir_.Path() + "report.html";
    const test::CmdResult r = test::RunCount({"--folder", logs_, "--no-save", "--report", page_});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string chromium_;
  test::TempDir dir_;
  std::string logs_, page_;
  test::KnownLogs known_;
};

std::map<std::string, int64_t> BarsOf(const std::vector<Element>& dom, const std::string& cls, const std::string& key) {
  std::map<std::string, int64_t> bars;
  for (const Element* e : ElementsOf(dom, "rect", cls))
    bars[e->Attributes.at(key)] += std::stoll(e->Attributes.at("data-hits"));
  return bars;
}

TEST_F(ReportInBrowser, LoadsWithoutAConsoleMessageAndShowsABarPerDay) {
  const Loaded loaded = LoadInBrowser(chromium_, page_, dir_.MakeDir("browser"));
  ASSERT_TRUE(loaded.ran) << loaded.log;
  EXPECT_TRUE(loaded.console.empty()) << loaded.console.front();
  const std::vector<Element> dom = test::ParsePage(loaded.dom);
  EXPECT_EQ(ElementsOf(dom, "rect", "bar day").size(), known_.Days.size());
  EXPECT_EQ(BarsOf(dom, "bar day", "data-date"), known_.Days);
  EXPECT_EQ(BarsOf(dom, "bar month", "data-month"), known_.Months);
  // The hostile names are text in the table, not markup.
  bool named = false;
  for (const Element& e : dom) {
    EXPECT_NE(e.Name, "script");
    if (e.Name == "td" && e.Text == "<script>.log") named = true;
  }
  EXPECT_TRUE(named);
  // The browser read the page as UTF-8.
  EXPECT_NE(loaded.dom.find("bad\xef\xbf\xbd\xe2\x90\x81na\xc3\xa9me.log"), std::string::npos);
}

// The check itself: copies of the page with a fault the browser reports each
// fail it, so that a page without a message is one the browser found sound.
TEST_F(ReportInBrowser, ACopyWithAFaultIsCaught) {
  const std::string page = test::ReadFile(page_);
  const size_t body = page.find("<main>");
  const size_t policy = page.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(body, std::string::npos);
  ASSERT_NE(policy, std::string::npos);
  struct Fault {
    std::string name, markup;
    bool dropPolicy = false;  // without the policy the script runs and its own error is reported
  };
  const std::vector<Fault> faults{
      {"InlineScript", "<script>document.title = 'ran';</script>"},
      {"ScriptInTheChart", "<svg><script>document.title = 'ran';</script></svg>"},
      {"RemoteImage", "<img alt=\"\" src=\"http://127.0.0.1:9/x.png\">"},
      {"ExternalStyle", "<link rel=\"stylesheet\" href=\"style.css\">"},
      {"InlineHandler", "<img alt=\"\" src=\"data:,x\" onerror=\"document.title = 'ran'\">"},
      {"ScriptError", "<script>undefinedFunction();</script>", true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    std::string copy = page.substr(0, body) + f.markup + page.substr(body);
    if (f.dropPolicy) copy.erase(policy, copy.find('\n', policy) + 1 - policy);
    const std::string file = dir_.Write(f.name + ".html", copy);
    const Loaded loaded = LoadInBrowser(chromium_, file, dir_.MakeDir("browser-" + f.name));
    ASSERT_TRUE(loaded.ran) << loaded.log;
    EXPECT_FALSE(loaded.console.empty()) << "the browser reported nothing for " << f.markup;
    if (!f.dropPolicy) {
      EXPECT_EQ(loaded.dom.find("<title>ran</title>"), std::string::npos) << "the page ran a script";
    }
  }
}

}  // namespace
}  // namespace tv
