// The command line keeping the saved count and date in the settings file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "state/Settings.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::CmdResult;
using test::CountRun;
using test::RunCount;
using test::RunCountAtOnce;

const std::string kSamples = std::string(TALLYVANE_SAMPLES) + "/";

// The dates and counts a run printed. A part that was not found keeps its default, an empty date
// or -1, which cannot pass for a real result: a fresh file's saved count is 0 and the sample runs
// must have more than 0 hits.
struct Report {
  std::string highDate, savedDate;
  long long current = -1, saved = -1;
};

// The high-date and count lines of a run's results.
Report ReportOf(const std::string& out) {
  Report r;
  // Zero-filled so that a partial match still leaves terminated strings; %63 in the format keeps
  // the last of the 64 bytes for the terminator.
  char high[64] = "", saved[64] = "";
  const size_t at = out.find("High date from files: ");
  // Both dates are taken or neither is. %63[^,] stops at the comma, so "High date from files:
  // 10/10/2000, saved date: 12/30/1899" gives "10/10/2000" and "12/30/1899".
  if (at != std::string::npos &&
      std::sscanf(out.c_str() + at, "High date from files: %63[^,], saved date: %63s", high, saved) == 2) {
    r.highDate = high;
    r.savedDate = saved;
  }
  // The number of values read is not checked here: sscanf leaves a count it did not reach at -1,
  // and the caller's comparison then fails.
  const size_t c = out.find("Current hit count is ");
  if (c != std::string::npos)
    std::sscanf(out.c_str() + c, "Current hit count is %lld, saved hit count is %lld", &r.current, &r.saved);
  return r;
}

// Goes through three saves on one file: a first use, a second run over the same logs, and a run
// against hand-set values.
TEST(CountCommandSaving, SaveTwiceAddsTheHitsTwiceAndMovesTheDateForwardOnly) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  CmdResult r = RunCount({"--folder", kSamples, "--ini", ini, "--save"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Report first = ReportOf(r.out);
  ASSERT_GT(first.current, 0) << r.out;
  // There was no settings file yet, so the run starts from the first-use values: count 0 and date
  // 12/30/1899.
  EXPECT_EQ(first.saved, 0);
  EXPECT_EQ(first.savedDate, "12/30/1899");
  const long long hits = first.current;
  const std::string high = first.highDate;
  // A save also leaves ledger entries in the file; they are taken out before the comparison so
  // that the two saved values can be compared exactly.
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "[General]\nSavedate=" + high + "\nSavecount=" + std::to_string(hits) + "\n");

  r = RunCount({"--folder", kSamples, "--ini", ini, "--save"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Report second = ReportOf(r.out);
  EXPECT_EQ(second.saved, hits);
  // The current count is the saved count plus this run's hits, so the same samples counted again
  // give hits + hits. The logs are not remembered as already counted in a plain --save run.
  EXPECT_EQ(second.current, 2 * hits);
  EXPECT_EQ(second.savedDate, high);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "[General]\nSavedate=" + high + "\nSavecount=" + std::to_string(2 * hits) + "\n");

  // A later saved date stays; a count past 32 bits keeps growing whole.
  const std::string ledgerLines =
      dir.Read("Tallyvane.ini").substr(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")).size());
  // 4294967295 is 2^32 - 1, so one more hit needs a 33rd bit; a 32-bit count would wrap round to
  // hits - 1. The ledger lines are put back behind the new values, which relies on their standing
  // at the end of the file: they were cut off by the length of the text without them.
  dir.Write("Tallyvane.ini", "[General]\nSavedate=01/01/2030\nSavecount=4294967295\n" + ledgerLines);
  r = RunCount({"--folder", kSamples, "--ini", ini, "--save"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReportOf(r.out).current, 4294967295LL + hits);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "[General]\nSavedate=01/01/2030\nSavecount=" + std::to_string(4294967295LL + hits) + "\n");
}

// Runs saving at once, as a scheduled job and another run may: none loses another's hits.
TEST(CountCommandSaving, FiftyRunsSavingAtOnceAddUpExactly) {
  test::TempDir dir;
  dir.Write("a.log", "[01/Feb/2010:00:00:00 +0000] GET /vadevid.exe/ HTTP/1.1\n");
  // Two hits, the second without a date: it adds to the count but has no say in the latest date.
  // With a.log that makes 3 hits a run.
  dir.Write("b.log", "[03/Feb/2010:00:00:00 +0000] GET /vadevid.exe/ HTTP/1.1\nGET /vadevid.exe/ HTTP/1.0\n");
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\nSavedate=01/02/2010\nSavecount=7\n");
  constexpr int kRuns = 50;
  // Every run must succeed: one that gave up because another held the file would show here as a
  // failed status.
  for (const int status : RunCountAtOnce({"--folder", dir.Path(), "--ini", ini, "--save"}, kRuns)) EXPECT_EQ(status, 0);
  // 7 + 3 * 50 = 157. Had two runs read the same saved count before either wrote, one run's 3 hits
  // would be missing. The date is the later one, from b.log, however the runs interleave.
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "[General]\nSavedate=02/03/2010\nSavecount=" + std::to_string(7 + 3 * kRuns) + "\n");
}

TEST(CountCommandSaving, WithoutYesTheFileIsOnlyCreatedOnFirstUse) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  // --no-save writes nothing at all, not even a first file.
  CmdResult r = RunCount({"--folder", kSamples, "--ini", ini, "--no-save"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(ini));
  // Answering No refuses the new values, not the file: a first use still writes it, with zero
  // values.
  r = RunCount({"--folder", kSamples, "--ini", ini});  // standard input is not a terminal: No
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string created = "[General]\nSavedate=12/30/1899\nSavecount=0\n";
  EXPECT_EQ(dir.Read("Tallyvane.ini"), created);

  // Saved values in their other forms are read and shown, and the file stays as it is.
  const std::string kept = "; by hand\n[general]\nsavedate = 07/01/2009\nSAVECOUNT=0x10\n";
  dir.Write("Tallyvane.ini", kept);
  // Three ways of not saving: told not to, asked without a terminal to answer on, and told both,
  // where --no-save after --save wins.
  for (const auto& args : {std::vector<std::string>{"--no-save"}, std::vector<std::string>{},
                           std::vector<std::string>{"--save", "--no-save"}}) {
    std::vector<std::string> all{"--folder", kSamples, "--ini", ini};
    all.insert(all.end(), args.begin(), args.end());
    r = RunCount(all);  // standard input is not a terminal: No
    ASSERT_EQ(r.status, 0) << r.err;
    const Report rep = ReportOf(r.out);
    EXPECT_EQ(rep.savedDate, "07/01/2009");
    // 0x10 is read as hexadecimal, 16. The comparison below is of the whole text, so a run that
    // tidied the comment line, the letter case or the spaces around "=" would fail.
    EXPECT_EQ(rep.saved, 16);
    EXPECT_EQ(dir.Read("Tallyvane.ini"), kept);
  }
}

TEST(CountCommandSaving, AsksOnATerminal) {
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  // The answer counts as yes for "y" or "yes", whatever the letter case and the spaces around it.
  // An empty line, "n" and a longer word such as "yess" mean no, and so does \x04, the terminal's
  // end-of-input key, with no line typed at all.
  struct Case {
    const char* typed;
    bool saves;
  } cases[] = {{"y\n", true}, {" YES \n", true}, {"\n", false}, {"n\n", false}, {"yess\n", false}, {"\x04", false}};
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string ini = dir.Path() + "Tallyvane.ini";
    CountRun run;
    run.args = {"--folder", kSamples, "--ini", ini};
    run.typed = c.typed;
    const CmdResult r = RunCount(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Save new values? [y/N] "), std::string::npos) << r.err;
    EXPECT_GT(ReportOf(r.out).current, 0) << r.out;  // the results stay on standard output
    // A run that does not save still creates the file with first-use values, so saving shows as a
    // difference from that text. The samples have hits, hence a save must change the count.
    EXPECT_EQ(dir.Read("Tallyvane.ini") != "[General]\nSavedate=12/30/1899\nSavecount=0\n", c.saves)
        << "typed '" << c.typed << "': " << dir.Read("Tallyvane.ini");
  }
}

// The question is asked only where the person sees it and can answer: standard
// input and standard error on the terminal. Anywhere else the answer is No, at
// once, even with a terminal at hand.
TEST(CountCommandSaving, AsksOnlyWhereTheQuestionIsSeen) {
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  struct Case {
    const char* name;
    bool in, out, err;  // on the terminal
  } cases[] = {{"ErrorsToAFile", true, false, false},
               {"ResultsOnTheTerminalErrorsToAFile", true, true, false},
               {"InputFromNull", false, false, true}};
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string ini = dir.Path() + "Tallyvane.ini";
    CountRun run;
    run.args = {"--folder", kSamples, "--ini", ini};
    // A yes is ready to be read, so a run that took an answer without showing the question would
    // save and fail the last check.
    run.typed = "y\n";
    run.terminal = {.in = c.in, .out = c.out, .err = c.err};
    const CmdResult r = RunCount(run);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Save new values?"), std::string::npos) << c.name << ": " << r.err;
    // Standard error is caught in r.err or shown on the screen depending on the case, so both
    // places are searched for the question.
    EXPECT_EQ(r.screen.find("Save new values?"), std::string::npos) << c.name << ": " << r.screen;
    EXPECT_GT(ReportOf(r.out).current, 0) << c.name << ": " << r.out;
    EXPECT_EQ(dir.Read("Tallyvane.ini"), "[General]\nSavedate=12/30/1899\nSavecount=0\n") << c.name;
  }
}

// The answer typed is yes, so it is the count of 0 that keeps the question away.
TEST(CountCommandSaving, NoHitsNoQuestion) {
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  test::TempDir dir;
  dir.Write("a.log", "nothing here\n");
  CountRun run;
  run.args = {"--folder", dir.Path()};
  run.typed = "y\n";
  const CmdResult r = RunCount(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Save new values?"), std::string::npos) << r.err;
}

// Whatever refuses the write, the run says so, fails, and the file stays.
TEST(CountCommandSaving, ARefusedWriteFailsAndKeepsTheFile) {
  enum class How { ReadOnly, Full };
  for (const How how : {How::ReadOnly, How::Full}) {
    const char* name = how == How::ReadOnly ? "read-only disk" : "full disk";
    test::TempDir dir;
    const std::string folder = dir.MakeDir("disk");
    const std::string ini = folder + "Tallyvane.ini";
    // Declared after dir, so it is destroyed first, before the folder it is mounted on.
    std::optional<test::ScopedMount> mount;
    if (how == How::Full) {
      // Mounted before the settings file exists, because the file itself has to use up the 4096
      // bytes. A later save then finds no room for its data.
      mount.emplace(test::ScopedMount::Tmpfs(folder, 4096));
      // The first use fills the one block there is.
      if (mount->Unavailable().empty()) {
        ASSERT_EQ(RunCount({"--folder", kSamples, "--ini", ini}).status, 0);
      }
    } else {
      // The other order from the full disk: the file must be there before the mount, which refuses
      // writes from then on.
      dir.Write("disk/Tallyvane.ini", "[General]\nSavedate=07/01/2009\nSavecount=16\n");
      mount.emplace(test::ScopedMount::ReadOnly(folder));
    }
    // The skip leaves the whole test, so when the read-only mount cannot be made the full disk is
    // not tried either.
    if (!mount->Unavailable().empty()) GTEST_SKIP() << name << ": " << mount->Unavailable();
    const std::string before = test::ReadFile(ini);
    // Without this, a file that could not be read would give "" before and after, and the check
    // that it stayed would pass on nothing.
    ASSERT_FALSE(before.empty());
    const CmdResult r = RunCount({"--folder", kSamples, "--ini", ini, "--save"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "tallyvane-count: Unable to write to " + ini + ".\n") << name;
    EXPECT_GT(ReportOf(r.out).current, 0) << name << ": the results come first";
    EXPECT_EQ(test::ReadFile(ini), before) << name;
    // One entry, the settings file: a failed save must not leave a half-written temporary file
    // beside it.
    EXPECT_EQ(test::ListFolder(folder).size(), 1u) << name;
  }
}

// A count that would pass the largest one is refused; the file stays, and a
// save from the window or a job that fits still goes through.
TEST(CountCommandSaving, ASavePastTheLargestCountIsRefused) {
  test::TempDir dir;
  dir.Write("a.log", "vadevid.exe/ HTTP\nvadevid.exe/ HTTP\n");
  const std::string ini = dir.Path() + "t.ini";
  // One below the largest 64-bit count, 9223372036854775807: one more hit fits exactly and two do
  // not.
  const std::string full = "[General]\nSavedate=07/01/2009\nSavecount=9223372036854775806\n";
  dir.Write("t.ini", full);
  // The refusal, its message and the status are the same for both output forms; just the report
  // differs.
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"--folder", dir.Path(), "--ini", ini, "--save"};
    if (json) args.push_back("--json");
    const CmdResult r = RunCount(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tallyvane-count: The saved hit count 9223372036854775806 cannot take 2 more hits without passing the "
              "largest count, 9223372036854775807; nothing was saved.\n");
    // 9223372036854775806 + 2 is one past the largest signed 64-bit number, yet it must be printed
    // as a positive number. It is compared as text because ReportOf reads into a long long, which
    // cannot hold it.
    const std::string expected =
        json ? std::string("\"saved\":false")
             : std::string("Current hit count is 9223372036854775808, saved hit count is 9223372036854775806");
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("t.ini"), full);
  }
  // Now a single hit, so the sum lands exactly on the largest count, which is still allowed.
  dir.Write("a.log", "vadevid.exe/ HTTP\n");
  EXPECT_EQ(RunCount({"--folder", dir.Path(), "--ini", ini, "--save"}).status, 0);
  EXPECT_EQ(LoadSavedValues(ini).Count, INT64_MAX);
}

// The settings file is created before the logs are read, so a folder that is not there stops the
// run with no results printed. The folder named through --ini is not made for the user.
TEST(CountCommandSaving, ARefusedFirstWriteEndsTheRunBeforeCounting) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "missing/Tallyvane.ini";
  const CmdResult r = RunCount({"--folder", kSamples, "--ini", ini, "--save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tallyvane-count: Unable to write to " + ini + ".\n");
  EXPECT_FALSE(fs::exists(dir.Path() + "missing"));
}

// A copy of the program in a folder of its own, run from elsewhere: where its
// default settings file goes.
struct DefaultIniCase {
  const char* name;
  const char* beside;  // a file put beside the program first, or nullptr
  // When false, XDG_CONFIG_HOME is unset and the path falls back to .config under HOME.
  bool xdgSet;
  const char* ini;  // where the saved values land, relative to the test folder
};

// clang-format off
const DefaultIniCase kDefaultIniCases[] = {
  {"file beside the program",  "Tallyvane.ini",        true,  "bin/Tallyvane.ini"},
  {"build tree",               "tallyvane-build-tree", true,  "bin/Tallyvane.ini"},
  {"installed",                nullptr,                true,  "cfg/tallyvane/Tallyvane.ini"},
  {"installed, XDG unset",     nullptr,                false, "home/.config/tallyvane/Tallyvane.ini"},
};
// clang-format on

TEST(CountCommandSaving, TheDefaultFileFollowsWhereTheProgramRuns) {
  for (const DefaultIniCase& c : kDefaultIniCases) {
    test::TempDir dir;
    const std::string bin = dir.MakeDir("bin");
    const std::string work = dir.MakeDir("work");
    // The program is copied because the choice depends on the files in its own folder; the build's
    // copy would give one answer for all cases.
    fs::copy_file(TALLYVANE_COUNT_EXE, bin + "tallyvane-count");
    // Written empty: the file's presence decides, not its content.
    if (c.beside) dir.Write(std::string("bin/") + c.beside, "");
    CountRun run;
    run.args = {"--folder", kSamples, "--save"};
    // A third folder, neither the program's nor the configuration's, so that a file put in the
    // current folder by mistake is noticed below.
    run.cwd = work;
    run.exe = bin + "tallyvane-count";
    run.ownIni = false;
    run.env = {{"HOME", dir.Path() + "home"}, {"XDG_CONFIG_HOME", std::nullopt}};
    // Relies on XDG_CONFIG_HOME being the last entry of the list above.
    if (c.xdgSet) run.env.back().second = dir.Path() + "cfg";
    const CmdResult r = RunCount(run);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ASSERT_TRUE(fs::exists(dir.Path() + c.ini)) << c.name;
    // Every case starts without a saved count, so the file must hold just what the run reported.
    EXPECT_EQ(LoadSavedValues(dir.Path() + c.ini).Count, int64_t(ReportOf(r.out).current)) << c.name;
    EXPECT_FALSE(fs::exists(work + "Tallyvane.ini")) << c.name;
    // Only the one file: nothing beside an installed program.
    EXPECT_EQ(fs::exists(bin + "Tallyvane.ini"), std::string(c.ini).starts_with("bin/")) << c.name;
  }
}

TEST(CountCommandSaving, PrintIniNamesTheFileARunWouldUseAndCreatesNothing) {
  test::TempDir dir;
  const std::string bin = dir.MakeDir("bin");
  fs::copy_file(TALLYVANE_COUNT_EXE, bin + "tallyvane-count");
  CountRun run;
  run.exe = bin + "tallyvane-count";
  run.ownIni = false;
  run.env = {{"XDG_CONFIG_HOME", dir.Path() + "cfg"}};
  run.args = {"--print-ini"};
  CmdResult r = RunCount(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.Path() + "cfg/tallyvane/Tallyvane.ini\n");
  // Not even the configuration folder is made, although a counting run would need it.
  EXPECT_FALSE(fs::exists(dir.Path() + "cfg"));
  run.args = {"--ini", dir.Path() + "own.ini", "--print-ini"};
  r = RunCount(run);
  EXPECT_EQ(r.out, dir.Path() + "own.ini\n");
  EXPECT_FALSE(fs::exists(dir.Path() + "own.ini"));
  // Beside the program once a file lies there.
  dir.Write("bin/Tallyvane.ini", "");
  run.args = {"--print-ini"};
  // The file beside the program goes before XDG_CONFIG_HOME, which is still set in run.env.
  EXPECT_EQ(RunCount(run).out, bin + "Tallyvane.ini\n");
}

TEST(CountCommandSaving, AnUnwritableConfigFolderIsUnableToWrite) {
  test::TempDir dir;
  const std::string bin = dir.MakeDir("bin");
  fs::copy_file(TALLYVANE_COUNT_EXE, bin + "tallyvane-count");
  // A plain file where the folder should be: cfg/tallyvane cannot be made below it, even by root,
  // whom permission bits would not stop.
  dir.Write("cfg", "a file, not a folder");
  CountRun run;
  // Even --no-save fails here, before any counting: the default file's folder must be usable,
  // unlike a file named with --ini, which --no-save leaves uncreated.
  run.args = {"--folder", kSamples, "--no-save"};
  run.exe = bin + "tallyvane-count";
  run.ownIni = false;
  run.env = {{"XDG_CONFIG_HOME", dir.Path() + "cfg"}};
  const CmdResult r = RunCount(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tallyvane-count: Unable to write to " + dir.Path() + "cfg/tallyvane/Tallyvane.ini.\n");
  EXPECT_EQ(r.out, "");
}

// Wrong usage ends with status 2, apart from the 1 of a run that failed: an empty or absent file
// name for --ini, or a value given to --save, which takes none.
TEST(CountCommandSaving, UsageOfTheNewOptions) {
  CmdResult r = RunCount({"--help"});
  for (const char* opt : {"--ini FILE", "--save", "--no-save"}) EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  r = RunCount({"--ini", ""});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("option '--ini' needs a file name"), std::string::npos) << r.err;
  r = RunCount({"--save=yes"});
  EXPECT_EQ(r.status, 2);
  r = RunCount({"--ini"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace tv
