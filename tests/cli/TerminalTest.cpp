// What the person at a terminal sees of a run: the status line, and names and
// messages with their control characters shown as "?". Files and pipes get the
// bytes as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/Terminal.h"
#include "tests/cli/CliRun.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::CmdResult;
using test::CountRun;
using test::Line;

const std::string kHit = "1 - - [10/Oct/2000:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" 200\n";
const std::string kReport =
    "High date from files: 10/10/2000, saved date: 12/30/1899\n"
    "Current hit count is 1, saved hit count is 0\n";

TEST(TerminalText, ControlCharactersShowAsQuestionMarks) {
  struct Case {
    const char* name;
    std::string bytes, inUtf8, inOneByteSet;
  };
  // clang-format off
  const Case cases[] = {
      {"Plain",              "access.log",                "access.log",       "access.log"},
      {"EscapeSequences",    "a\x1b[2J\x1b]0;x\x07.log",  "a?[2J?]0;x?.log",  "a?[2J?]0;x?.log"},
      {"CrTabLfNulDel",      std::string("\r\t\n\0\x7f", 5), "?????",         "?????"},
      {"C1CsiInUtf8",        "a\xc2\x9b" "2J",            "a?2J",             "a\xc2?2J"},
      {"C1CsiByte",          "a\x9b" "2J",                "a\x9b" "2J",       "a?2J"},
      {"EllipsisHoldsByte80", "\xe2\x80\xa6",             "\xe2\x80\xa6",     "\xe2?\xa6"},
      {"LettersAndNbsp",     "\xc3\xa9\xc2\xa0",          "\xc3\xa9\xc2\xa0", "\xc3\xa9\xc2\xa0"},
      {"LeadByteAtTheEnd",   "a\xc2",                     "a\xc2",            "a\xc2"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalText(c.bytes, true), c.inUtf8) << c.name;
    EXPECT_EQ(TerminalText(c.bytes, false), c.inOneByteSet) << c.name;
  }
}

// "Status: Checking <name>" stands on the terminal's standard error while the
// file is read and is taken off before the next line, whether that is a result
// line on the same terminal or the failure's message.
TEST(CountCommandOnATerminal, StatusLine) {
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const std::string results = Line("a.log", 62, 1) + Line("All files", 60, 1) + kReport;
  struct Case {
    const char* name;
    const char* file;  // a log with one hit, or a sub-folder when isFolder
    bool isFolder, outOnTerminal;
    std::string screen, out;  // out: when it goes to a file
  } cases[] = {
      {"ResultsToAFile", "a.log", false, false, "\rStatus: Checking a.log\x1b[K\r\x1b[K", results},
      {"ResultsOnTheSameTerminal", "a.log", false, true, "\rStatus: Checking a.log\x1b[K\r\x1b[K" + results, results},
      {"Failure", "old.log", true, false,
       "\rStatus: Checking old.log\x1b[K\r\x1b[Ktallyvane-count: File access denied.\n", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.isFolder)
      dir.MakeDir(c.file);
    else
      dir.Write(c.file, kHit);
    CountRun run;
    run.args = {"--folder", dir.Path(), "--no-save"};
    run.typed = "";
    run.terminal = {.in = false, .out = c.outOnTerminal, .err = true};
    const CmdResult r = RunCount(run);
    EXPECT_EQ(r.status, c.isFolder ? 1 : 0) << c.name;
    EXPECT_EQ(r.screen, c.screen) << c.name;
    if (!c.outOnTerminal) {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
  }
}

// A name that would clear the screen, retitle the window and overwrite its own
// line with a fake count; under LC_ALL=C the byte 0x9B is CSI.
const std::string kHostileName =
    "x\x1b[2J\x1b]0;owned\x07\r          All files 9999\x9b"
    "1m.log";
const std::string kHostileShown = "x?[2J?]0;owned??          All files 9999?1m.log";

TEST(CountCommandOnATerminal, ControlBytesInANameShowAsQuestionMarks) {
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  test::TempDir dir;
  dir.Write(kHostileName, kHit);
  CountRun run;
  run.args = {"--folder", dir.Path(), "--no-save"};
  run.typed = "";
  run.terminal = {.in = false, .out = true, .err = true};
  run.env = {{"LC_ALL", "C"}};  // whatever locale the tests were started in
  const CmdResult r = RunCount(run);
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen, "\rStatus: Checking " + kHostileShown + "\x1b[K\r\x1b[K" + Line(kHostileShown.c_str(), 62, 1) +
                          Line("All files", 60, 1) + kReport);

  // A message quotes text from a log line, which is shown the same way.
  dir.Write(kHostileName, "[01/Jan/2\x1b[2J] vadevid.exe/ HTTP\n");
  run.terminal = {.in = false, .out = false, .err = true};
  const CmdResult failed = RunCount(run);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.screen, "\rStatus: Checking " + kHostileShown + "\x1b[K\r\x1b[K" +
                               "tallyvane-count: '2?[2' is not a valid integer value.\n");
}

TEST(CountCommandOnATerminal, ControlBytesInANameGoThroughAPipeAsTheyAre) {
  test::TempDir dir;
  dir.Write(kHostileName, kHit);
  const std::string command = std::string(TALLYVANE_COUNT_EXE) + " --folder '" + dir.Path() + "' --ini '" + dir.Path() +
                              "Tallyvane.ini' --no-save 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out, Line(kHostileName.c_str(), 62, 1) + Line("All files", 60, 1) + kReport);
}

}  // namespace
}  // namespace tv
