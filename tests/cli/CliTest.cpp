/*
 * Checks the command line of the counting program from outside: each test lays out a few log
 * files, runs the real executable through RunCount and compares exit status, standard output and
 * standard error. Together they fix the default settings, the wording of results and failures, and
 * the exit codes, 0 for success, 1 for a failed run and 2 for bad usage. Most texts are compared
 * in full, so a change in spacing or punctuation in the program's output shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/cli/CliRun.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::CmdResult;
using test::Line;
using test::RunCount;

// With no arguments the program counts in its working folder, set here through the second argument
// of RunCount. Only a.log is listed although b.txt holds the text too, so the default mask leaves
// b.txt out. The saved date and count are the starting values, because RunCount supplies a
// settings file of its own.
TEST(CountCommand, DefaultsCountTheWorkingFolder) {
  test::TempDir dir;
  dir.Write("a.log", "x [10/Oct/2000:13:55:36 -0700] \"GET /VadeVid.exe/ HTTP/1.1\"\n");
  dir.Write("b.txt", "vadevid.exe/ HTTP\n");
  const CmdResult r = RunCount({}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Line("a.log", 62, 1) + Line("All files", 60, 1) +
                       "High date from files: 10/10/2000, saved date: 12/30/1899\n"
                       "Current hit count is 1, saved hit count is 0\n");
  EXPECT_EQ(r.err, "");  // no terminal: no status
}

TEST(CountCommand, TextsAreUsedExactlyAsGiven) {
  test::TempDir dir;
  dir.MakeDir("logs");
  dir.Write("logs/in.log", "get /a\n");
  dir.Write("logsX.txt", "GET /a\nget /b\n");
  // The folder has no slash at its end and is joined to the mask as plain text: "logs" and "*.txt"
  // select logsX.txt beside the folder, not files inside it.
  CmdResult r = RunCount({"--folder", dir.Path() + "logs", "--mask=*.txt", "--match1", " get /", "--match2="});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Line("logsX.txt", 62, 2) + Line("All files", 60, 2) +
                       "No file date information, saved date will remain at 12/30/1899\n"
                       "Current hit count is 2, saved hit count is 0\n");
  // An empty mask leaves two spaces in the message, and finding no files still counts as success.
  r = RunCount({"--folder", dir.Path(), "--mask", ""});
  EXPECT_EQ(r.out, "No files matching mask  found in folder " + dir.Path() + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(CountCommand, FailuresEndWithTheReportedMessage) {
  test::TempDir dir;
  dir.Write("a.log", "vadevid.exe/ HTTP\n");
  // A folder whose name fits the mask is not skipped; the run fails on it.
  dir.MakeDir("z.log");
  CmdResult r = RunCount({"--folder", dir.Path(), "--mask", "*.log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tallyvane-count: File access denied.\n");
  dir.Write("b[", "");
  r = RunCount({"--folder", dir.Path(), "--mask", "*["});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The position is one past the end of the two-character mask, where the bracket is still open.
  EXPECT_EQ(r.err, "tallyvane-count: '*[' is an invalid mask at (3)\n");
}

TEST(CountCommand, LinesBeforeAFailureStay) {
  test::TempDir dir;
  dir.Write("a.log", "vadevid.exe/ HTTP\n");
  // This first run shows that a.log alone passes, so the later failure must come from b.log.
  ASSERT_EQ(RunCount({"--folder", dir.Path()}).status, 0);
  dir.Write("b.log", "[01/Jan/20x9] vadevid.exe/ HTTP\n");
  CmdResult r = RunCount({"--folder", dir.Path()});
  EXPECT_EQ(r.status, 1);
  // The year was written 20x9; the message shows it in upper case.
  EXPECT_EQ(r.err, "tallyvane-count: '20X9' is not a valid integer value.\n");
  // Whichever file the directory gives first, the output is a prefix of the good lines.
  EXPECT_TRUE(r.out == "" || r.out == Line("a.log", 62, 1)) << r.out;
}

// Bad usage is one line on standard error and exit status 2, before anything
// is read or written; --help and --version go to standard output.
TEST(CountCommand, UsageErrorsHelpAndVersion) {
  const std::string tryHelp = "; try 'tallyvane-count --help'\n";
  // clang-format off
  const struct {
    // An empty `err` marks a case that should print the help. The rows also cover shortened names:
    // "--fold" is reported as '--folder', while "--s" fits several options and is refused with the
    // list of them.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus"},                 "unknown option '--bogus'"},
      {{"--bogus=1"},               "unknown option '--bogus'"},
      {{"-x"},                      "unknown option '-x'"},
      {{"-hx"},                     ""},  // -h comes first
      {{"--mask"},                  "option '--mask' needs a value"},
      {{"--fold"},                  "option '--folder' needs a value"},
      {{"--ini="},                  "option '--ini' needs a file name"},
      {{"--save=yes"},              "option '--save' takes no value"},
      {{"--json=1"},                "option '--json' takes no value"},
      {{"--help=me"},               "option '--help' takes no value"},
      {{"--s"},                     "option '--s' is ambiguous (--save, --stdin, --since, --status)"},
      {{"--match", "x"},            "option '--match' is ambiguous (--match1, --match2)"},
      {{"stray"},                   "unexpected argument 'stray'"},
      {{"--", "--save"},            "unexpected argument '--save'"},
      {{"-"},                       "unexpected argument '-'"},
      {{"--a\x1b[2J"},              "unknown option '--a\x1b[2J'"},  // to a file, as it is
  };
  // clang-format on
  test::TempDir dir;
  for (const auto& c : cases) {
    test::CountRun run;
    // Naming --ini here keeps RunCount from adding its own, so the check after the loop can tell
    // whether any case created this file.
    run.args = {"--ini=" + dir.Path() + "never.ini"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    const CmdResult r = RunCount(run);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.args[0];
      // rfind with position 0 matches only at the start, so this asks whether the output begins
      // with the usage line.
      EXPECT_EQ(r.out.rfind("Usage: tallyvane-count", 0), 0u) << c.args[0];
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, "tallyvane-count: " + c.err + tryHelp) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "never.ini"));
  // "--he" is a shortened form that fits only --help.
  for (const std::string help : {"--help", "-h", "--he"}) {
    const CmdResult r = RunCount({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out.rfind("Usage: tallyvane-count", 0), 0u) << help;
    EXPECT_NE(r.out.find("  --stdin "), std::string::npos) << help;
    EXPECT_EQ(r.err, "") << help;
  }
  const CmdResult r = RunCount({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tallyvane-count 2.0\n");
}

TEST(CountCommand, SamplesHaveHitsWithTheDefaultTexts) {
  // The slash is needed because the folder is used as a plain text prefix.
  const CmdResult r = RunCount({"--folder", std::string(TALLYVANE_SAMPLES) + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A run that finds no dates prints "No file date information" instead, so this line shows that
  // the samples gave at least one date.
  EXPECT_NE(r.out.find("High date from files: "), std::string::npos) << r.out;
}

// Whatever the program prints, a standard output that takes nothing fails it
// with the reason.
TEST(CountCommand, FullOrClosedOutputFailsLoudly) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test::TempDir dir;
  dir.Write("a.log", "vadevid.exe/ HTTP\n");
  // Two kinds of unusable output times five commands make ten runs. Standard error still goes to a
  // file in each, so the reason can be read back.
  for (const auto& [output, reason] : {std::pair{test::Output::DevFull, "No space left on device"},
                                       std::pair{test::Output::Closed, "standard output is closed"}}) {
    const std::string ini = dir.Path() + "t.ini";
    for (const auto& args :
         {std::vector<std::string>{"--folder", dir.Path()}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"--version"}, std::vector<std::string>{"--ini", ini, "--print-ini"},
          std::vector<std::string>{"--ini", ini, "--forget", dir.Path() + "a.log"}}) {
      test::CountRun run;
      run.args = args;
      run.output = output;
      const CmdResult r = RunCount(run);
      // The status is 1, not the 2 of a usage error, since the arguments themselves are valid.
      EXPECT_EQ(r.status, 1) << args.back() << ", " << reason;
      EXPECT_EQ(r.err, std::string("tallyvane-count: cannot write the results: ") + reason + ".\n") << args.back();
    }
  }
}

}  // namespace
}  // namespace tv
