/*
 * Checks how the settings file is created, read, rewritten and refused, using real files in
 * temporary folders. The usual path is to write a file with known bytes, call a load or write
 * function and compare the bytes afterwards, so that a change of spelling, order or line ending
 * shows. Where saved values were written, the text first goes through WithoutLedgerEntries, which
 * leaves the entries under test. A refused write must give its exact message and leave the old
 * bytes without a temporary beside them. Tests that need a mount or another user are skipped where
 * the machine grants neither.
 */
#include "state/Settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/IniFile.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The three numbers must form a real calendar date, because the result of MakeDate is dereferenced
// without a check.
DateValue Date(int y, int m, int d) { return *MakeDate(y, m, d); }

// Both names are asked for while the working folder is "/", so a path worked out from the working
// folder would come out wrong.
TEST(SettingsFile, LivesBesideTheExecutableWhateverTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path("/");
  const std::string folder = ExecutableFolder();
  const std::string ini = DefaultIniFileName();
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests running in "/".
  fs::current_path(before);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // Compares the folders themselves and not their spelling, so a symlink on the way to the build
  // folder does no harm.
  EXPECT_TRUE(fs::equivalent(folder, TALLYVANE_TEST_BIN_DIR)) << folder;
  EXPECT_EQ(ini, folder + "Tallyvane.ini");
}

TEST(SettingsFile, FirstStartCreatesItWithTheZeroDateAndCount) {
  test::TempDir dir;
  const SavedValues v = LoadSavedValues(dir.Path() + "Tallyvane.ini");
  EXPECT_EQ(v.Date, 0);
  EXPECT_EQ(v.Count, 0);
  EXPECT_EQ(dir.Read("Tallyvane.ini"), "[General]\nSavedate=12/30/1899\nSavecount=0\n");
}

struct LoadCase {
  const char* text;
  DateValue date;
  int64_t count;
};

TEST(SettingsFile, LoadReadsEachEntryByItsRulesAndLeavesAnExistingFileAlone) {
  const DateValue jul16 = Date(2009, 7, 16);
  // Decimal counts use the full 64 bits, but hexadecimal ones are read as signed 32-bit numbers:
  // 0xFFFFFFFF gives -1, and 0x100000000, one digit longer, does not convert. 9223372036854775808
  // is one more than INT64_MAX and falls back to 0 too. Each entry falls back by itself, so a bad
  // date does not cost a good count.
  const LoadCase cases[] = {
      // clang-format off
      {"[General]\nSavedate=07/16/2009\nSavecount=24\n", jul16, 24},
      {"[general]\r\nSAVEDATE = 07/16/2009 \r\nsaveCOUNT=  0x10\r\n", jul16, 16},
      {"[General]\nSaveCount=0xFFFFFFFF\n", 0, -1},
      {"[General]\nSavecount=$7FFFFFFF\n", 0, 2147483647},
      {"[General]\nSavecount=5000000000\n", 0, 5000000000},
      {"[General]\nSavecount=-2147483649\n", 0, -2147483649},
      {"[General]\nSavecount=9223372036854775807\n", 0, INT64_MAX},
      // Texts that do not convert give the defaults.
      {"[General]\nSavedate=2009-07-16\nSavecount=12abc\n", 0, 0},
      {"[General]\nSavedate=16/07/2009\nSavecount=9223372036854775808\n", 0, 0},
      {"[General]\nSavedate=\nSavecount=0x100000000\n", 0, 0},
      {"[Other]\nSavedate=07/16/2009\nSavecount=5\n", 0, 0},
      {"", 0, 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string ini = dir.Write("Tallyvane.ini", c.text);
    const SavedValues v = LoadSavedValues(ini);
    EXPECT_EQ(v.Date, c.date) << c.text;
    EXPECT_EQ(v.Count, c.count) << c.text;
    // Loading must not repair what it could not convert; even an empty file stays empty. Only a
    // missing file is created.
    EXPECT_EQ(dir.Read("Tallyvane.ini"), c.text) << "rewritten";
  }
}

TEST(SettingsFile, WriteKeepsTheCountWholeAndEveryOtherLine) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini",
                                    "; kept\n[Window]\nLeft=10\n\n[GENERAL]\nsavedate=garbage\nOther=x\n"
                                    "savecount=0x10\n\n[Last]\nSaveCount=7\n");
  // What the window does at start: load, then write back what it ended up with.
  SavedValues v = LoadSavedValues(ini);
  EXPECT_EQ(v.Count, 16);
  // The garbage date was loaded as 0, so it is written back as 12/30/1899, and 0x10 becomes 16.
  // The entries keep their own spelling and place, and the SaveCount under [Last] is not touched.
  WriteSavedValues(ini, v.Date, v.Count);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "; kept\n[Window]\nLeft=10\n\n[GENERAL]\nsavedate=12/30/1899\nOther=x\n"
            "savecount=16\n\n[Last]\nSaveCount=7\n");

  // 2147483648 is the first count beyond 32 signed bits. INT64_MIN stands last because its text is
  // looked for after the loop; it has no positive counterpart, so negating it before printing
  // would overflow.
  for (const int64_t count : {int64_t(2147483648), int64_t(5000000000), INT64_MAX, int64_t(-1), INT64_MIN}) {
    WriteSavedValues(ini, Date(2009, 7, 16), count);
    v = LoadSavedValues(ini);
    EXPECT_EQ(v.Count, count);
    EXPECT_EQ(v.Date, Date(2009, 7, 16));
  }
  EXPECT_NE(dir.Read("Tallyvane.ini").find("\nsavecount=-9223372036854775808\n"), std::string::npos);
}

// An entry added by a write is spelled "SaveCount", while the file made by a first load says
// "Savecount". Both spellings are part of the expected bytes.
TEST(SettingsFile, AddsMissingEntriesAsSetSavedValuesSpellsThem) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\n");
  WriteSavedValues(ini, Date(2000, 10, 10), 3);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")), "[General]\nSavedate=10/10/2000\nSaveCount=3\n");
  WriteSavedValues(dir.Path() + "new.ini", 0, 0);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("new.ini")), "[General]\nSavedate=12/30/1899\nSaveCount=0\n");
}

// A fifo exists but is no file to read settings from. The load gives the defaults, and the write
// must refuse instead of renaming a regular file over it.
TEST(SettingsFile, AFileThatCannotBeReadIsNeverReplaced) {
  test::TempDir dir;
  const std::string fifo = dir.Path() + "Tallyvane.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  alarm(20);  // a blocked open of the fifo ends the test instead of hanging it
  const SavedValues v = LoadSavedValues(fifo);
  EXPECT_EQ(v.Count, 0);
  EXPECT_THROW_MSG(WriteSavedValues(fifo, 0, 1), SettingsError, "Unable to write to " + fifo);
  // Cancels the pending alarm, which would otherwise kill the whole test program during a later
  // test.
  alarm(0);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The disk refusals, each as root can meet them.
TEST(SettingsFileRefused, OnAReadOnlyDisk) {
  test::TempDir dir;
  const std::string folder = dir.MakeDir("ro");
  const std::string ini = dir.Write("ro/Tallyvane.ini", "[General]\nSavedate=07/16/2009\nSavecount=5\n");
  // Mounted only after the file has been written into the folder. Being declared after dir, it is
  // also destroyed before it.
  const test::ScopedMount ro = test::ScopedMount::ReadOnly(folder);
  if (!ro.Unavailable().empty()) GTEST_SKIP() << "read-only mount: " << ro.Unavailable();
  EXPECT_THROW_MSG(WriteSavedValues(ini, Date(2010, 1, 1), 9), SettingsError, "Unable to write to " + ini);
  EXPECT_EQ(dir.Read("ro/Tallyvane.ini"), "[General]\nSavedate=07/16/2009\nSavecount=5\n");
  EXPECT_EQ(LoadSavedValues(ini).Count, 5);
  // The first start's own write is refused the same way.
  EXPECT_THROW_MSG(LoadSavedValues(folder + "other.ini"), SettingsError, "Unable to write to " + folder + "other.ini");
  // Only the original file is left: neither other.ini nor a temporary was made.
  EXPECT_EQ(test::ListFolder(folder).size(), 1u);
}

TEST(SettingsFileRefused, OnAFullDisk) {
  test::TempDir dir;
  const std::string folder = dir.MakeDir("full");
  const test::ScopedMount tmpfs = test::ScopedMount::Tmpfs(folder, 4096);
  if (!tmpfs.Unavailable().empty()) GTEST_SKIP() << "tiny tmpfs: " << tmpfs.Unavailable();
  const std::string ini = folder + "Tallyvane.ini";
  // The old file has to survive until the new one is complete, so a save needs a second block,
  // which this 4096-byte disk does not have.
  LoadSavedValues(ini);  // the first start fills the one block there is
  const std::string before = dir.Read("full/Tallyvane.ini");
  ASSERT_FALSE(before.empty());
  EXPECT_THROW_MSG(WriteSavedValues(ini, Date(2010, 1, 1), 9), SettingsError, "Unable to write to " + ini);
  // A save that emptied the file before writing into it would fail here, having lost the old
  // values.
  EXPECT_EQ(dir.Read("full/Tallyvane.ini"), before);
  EXPECT_EQ(test::ListFolder(folder).size(), 1u) << "temporary left behind";
}

struct ReadOnlyCase {
  const char* name;
  mode_t folderMode, fileMode;
};
// The two refusals differ. Replacing a file by rename needs write permission on its folder only,
// so in the first case the file's own 0444 has to be respected deliberately. In the second the
// file is writable, but its folder accepts no new entry.
constexpr ReadOnlyCase kReadOnlyCases[] = {{"readonly-file", 0755, 0444}, {"readonly-folder", 0555, 0644}};

TEST(SettingsFileRefused, ForAReadOnlyFileOrFolderOfAnUnprivilegedUser) {
  test::TempDir dir;
  const auto user = test::Unprivileged();
  if (!user) GTEST_SKIP() << "no user nobody to run as";
  // Lets the other user pass through the temporary folder to the files inside it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string text = "[General]\nSavedate=07/16/2009\nSavecount=5\n";
  for (const ReadOnlyCase& c : kReadOnlyCases) {
    const std::string folder = dir.MakeDir(c.name);
    const std::string ini = dir.Write(std::string(c.name) + "/Tallyvane.ini", text);
    // Folder and file are given to that user, so that it is the owner's permission bits which
    // refuse the write, not foreign ownership.
    ASSERT_EQ(chown(folder.c_str(), user->first, user->second), 0);
    ASSERT_EQ(chown(ini.c_str(), user->first, user->second), 0);
    ASSERT_EQ(chmod(ini.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const test::ChildOutcome r = test::RunUnprivileged(folder, [&] { WriteSavedValues(ini, Date(2010, 1, 1), 9); });
    if (r.kind == test::ChildOutcome::Kind::Skipped) GTEST_SKIP() << "unprivileged: " << r.text;
    EXPECT_EQ(r.kind, test::ChildOutcome::Kind::Threw) << c.name << ": " << r.text;
    EXPECT_EQ(r.text, "Unable to write to " + ini) << c.name;
    EXPECT_EQ(dir.Read(std::string(c.name) + "/Tallyvane.ini"), text) << c.name;
    EXPECT_EQ(test::ListFolder(folder).size(), 1u) << c.name;
  }
  // The same user may write once the file and its folder allow it.
  const std::string folder = dir.MakeDir("writable");
  const std::string ini = dir.Write("writable/Tallyvane.ini", text);
  ASSERT_EQ(chown(folder.c_str(), user->first, user->second), 0);
  ASSERT_EQ(chown(ini.c_str(), user->first, user->second), 0);
  const test::ChildOutcome r = test::RunUnprivileged(folder, [&] { WriteSavedValues(ini, Date(2010, 1, 1), 9); });
  EXPECT_EQ(r.kind, test::ChildOutcome::Kind::Returned) << r.text;
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user->first);
  EXPECT_EQ(LoadSavedValues(ini).Count, 9);
}

// Here the write happens in the test process itself. When that runs as root, the kernel ignores
// the permission bits, so the refusal has to come from looking at the modes.
TEST(SettingsFileRefused, ForAFileOrFolderMarkedReadOnlyWhoeverWrites) {
  test::TempDir dir;
  const std::string text = "[General]\nSavedate=07/16/2009\nSavecount=5\n";
  for (const ReadOnlyCase& c : kReadOnlyCases) {
    const std::string folder = dir.MakeDir(c.name);
    const std::string ini = dir.Write(std::string(c.name) + "/Tallyvane.ini", text);
    ASSERT_EQ(chmod(ini.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    EXPECT_THROW_MSG(WriteSavedValues(ini, Date(2010, 1, 1), 9), SettingsError, "Unable to write to " + ini) << c.name;
    EXPECT_EQ(dir.Read(std::string(c.name) + "/Tallyvane.ini"), text) << c.name;
    EXPECT_EQ(test::ListFolder(folder).size(), 1u) << c.name;
    // Without write permission on the folder, an ordinary user could not delete the file in it
    // when the test cleans up.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
}

// A process killed anywhere in a run of saves leaves one whole save's values,
// and at most the one temporary it was about to rename, which the next save
// removes: killed saves never pile up files beside the settings file.
TEST(SettingsFileRefused, KilledWriterLeavesTheOldOrTheNewFileAndNoTemporary) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  // Ties each count to its date: save 2 writes day 2, which is 01/01/1900, with the count
  // 5000000002. A file holding the date of one save and the count of another breaks the sum.
  constexpr int64_t kOffset = 5000000000;
  // Gives the first round a whole file to find even if its writer is killed before finishing a
  // save.
  WriteSavedValues(ini, 1, 1 + kOffset);
  std::mt19937 rng(12345);
  int leftBehind = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        // Runs until it is killed. An exception ends the loop and leads to _exit(1), which the
        // parent sees as a writer that stopped by itself.
        for (int i = 2;; ++i) WriteSavedValues(ini, i, i + kOffset);
      } catch (...) {
      }
      _exit(1);  // never back into the test runner
    }
    // Waits between 0 and 4999 microseconds. The seed fixes the waits, but where in a save the
    // kill lands still depends on scheduling.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    const std::string text = dir.Read("Tallyvane.ini");
    const IniText parsed(text);
    const auto date = ParseShortDate(parsed.ReadString("General", "Savedate").value_or(""));
    const auto count = ParseInt64(parsed.ReadString("General", "Savecount").value_or(""));
    ASSERT_TRUE(date && count) << "round " << round << ": '" << text << "'";
    EXPECT_EQ(*count, int64_t(*date) + kOffset) << "values of two writes mixed: '" << text << "'";
    // One entry is the settings file alone, two mean a temporary was left as well, so entries - 1
    // adds 0 or 1 to the tally.
    const size_t entries = test::ListFolderBesideLedger(dir.Path()).size();
    ASSERT_LE(entries, 2u) << "round " << round;
    leftBehind += int(entries - 1);
    // The next save cleans up after the killed one.
    AddRunToSavedValues(ini, 0, 0);
    // The save just made adds no hits and has no later date, so it shows the cleanup without
    // changing the values.
    ASSERT_EQ(test::ListFolderBesideLedger(dir.Path()).size(), 1u) << "round " << round;
  }
  // Recorded and not asserted, as the number depends on timing.
  RecordProperty("temporaries_left_by_kills", leftBehind);
}

// A temporary that a live save holds is not taken for a killed one's.
TEST(SettingsFileRefused, ALiveSavesTemporaryIsNotRemoved) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\nSavecount=1\n");
  // The three names differ in one respect each: this one has 16 hexadecimal digits and no lock,
  // the next has the same form but is locked below, and "notours" is not such a number, so that
  // file belongs to someone else.
  const std::string stale = dir.Write(".Tallyvane.ini.00000000000000aa.tmp", "killed");
  const std::string live = dir.Write(".Tallyvane.ini.00000000000000bb.tmp", "running");
  const std::string other = dir.Write(".Tallyvane.ini.notours.tmp", "someone's");
  const int fd = open(live.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file and not to the process, so the save below meets this lock as
  // if another process held it, although both run here.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  WriteSavedValues(ini, 0, 2);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
  close(fd);
}

// The hit rules as the settings file keeps them.
std::string Shown(const RuleTexts& r) {
  std::string excludes;
  // Each text is quoted by itself, so that a stray blank or an empty text can be seen in a failure
  // message.
  for (const std::string& e : r.Excludes) excludes += "'" + e + "' ";
  return "status '" + r.Statuses + "', excludes " + excludes + (r.NoCrawlers ? "no crawlers" : "crawlers") +
         ", list '" + r.CrawlerList + "'" + (r.OnceADay ? ", once a day" : "");
}

// Puts "General" between two sections that hold rule names of their own. A search that ignored
// sections would change the window's Status or the Exclude1 under [Last].
constexpr const char* kAround =
    "; kept\n[Window]\nStatus=the window's own\n[General]\nSavedate=07/16/2009\nSaveCount=7\nOther=x\n"
    "[Last]\nExclude1=another section's\n";

// Each rule in force as an entry of "General" after its others, blanks
// trimmed and blank texts dropped; every other line stays.
TEST(SettingsRules, WrittenAmongTheOtherEntriesAndReadBack) {
  // "rules" is what gets written, "read" what reading it back must give, and "added" the lines the
  // file gains. Excludes are numbered after the blank ones are dropped: in the first case
  // "Preview" is the fourth text but becomes Exclude2.
  const struct {
    const char* what;
    RuleTexts rules, read;
    const char* added;
  } cases[] = {
      {"every rule",
       {" 200,206 ", {" /favicon.ico ", "", "  ", "Preview"}, true, " /etc/crawlers.txt ", true},
       {"200,206", {"/favicon.ico", "Preview"}, true, "/etc/crawlers.txt", true},
       "Status=200,206\nExclude1=/favicon.ico\nExclude2=Preview\nNocrawlers=1\nCrawlerlist=/etc/crawlers.txt\n"
       "Onceaday=1\n"},
      {"a status list", {"2xx", {}, false, "", false}, {"2xx", {}, false, "", false}, "Status=2xx\n"},
      {"a crawler list kept while crawlers count",
       {"", {}, false, "/l.txt", false},
       {"", {}, false, "/l.txt", false},
       "Crawlerlist=/l.txt\n"},
      {"once a day", {"", {}, false, "", true}, {"", {}, false, "", true}, "Onceaday=1\n"},
      {"none", {" ", {"", " "}, false, " ", false}, {}, ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string ini = dir.Write("Tallyvane.ini", kAround);
    WriteRules(ini, c.rules);
    std::string expected = kAround;
    // The end of "General" is just before "[Last]", so new entries are expected there. With no
    // rule in force nothing is inserted and the file must stay as it was.
    expected.insert(expected.find("[Last]"), c.added);
    EXPECT_EQ(dir.Read("Tallyvane.ini"), expected) << c.what;
    const RuleTexts read = ReadRules(ini);
    EXPECT_EQ(read, c.read) << c.what << ": " << Shown(read);
    EXPECT_EQ(LoadSavedValues(ini).Count, 7) << c.what;
  }
  test::TempDir dir;
  WriteRules(dir.Path() + "new.ini", {"404", {}, false, "", false});
  EXPECT_EQ(dir.Read("new.ini"), "[General]\nStatus=404\n");
}

// A second write replaces the entries where they stand: the excludes shrink
// to the texts there are now, also past a gap, and a rule turned off leaves
// no entry. Entries that only look like ours stay.
TEST(SettingsRules, RewrittenInPlaceTheExcludesShrinkAndRulesTurnedOffGo) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini",
                                    "[General]\r\nSaveCount=7\r\nstatus = 404\r\nEXCLUDE1=a\r\nExclude2=b\r\n"
                                    "Exclude3=c\r\nExclude7=past a gap\r\nExclude01=not ours\r\nExcluded=not ours\r\n"
                                    "Exclude1x=not ours\r\nOnceaday=1\r\nOther=x\r\n[Last]\r\nExclude4=d\r\n");
  // The status and the first exclude change in place and keep their spelling, Exclude2, 3 and 7
  // go, and so does Onceaday. Nocrawlers had no entry and is added at the end of the section, with
  // the file's own CRLF line ends.
  WriteRules(ini, {"200", {"z"}, true, "", false});
  EXPECT_EQ(dir.Read("Tallyvane.ini"),
            "[General]\r\nSaveCount=7\r\nstatus = 200\r\nEXCLUDE1=z\r\nExclude01=not ours\r\nExcluded=not ours\r\n"
            "Exclude1x=not ours\r\nOther=x\r\nNocrawlers=1\r\n[Last]\r\nExclude4=d\r\n");
  EXPECT_EQ(ReadRules(ini), (RuleTexts{"200", {"z"}, true, "", false}));
  // Writing no rules at all removes the remaining entries but still leaves Exclude01, Excluded and
  // Exclude1x, whose names are not "Exclude" with a plain number.
  WriteRules(ini, {});
  EXPECT_EQ(dir.Read("Tallyvane.ini"),
            "[General]\r\nSaveCount=7\r\nExclude01=not ours\r\nExcluded=not ours\r\nExclude1x=not ours\r\n"
            "Other=x\r\n[Last]\r\nExclude4=d\r\n");
  EXPECT_EQ(ReadRules(ini), RuleTexts{});
}

// Entries written outside the program: the first of each name counts, names
// without regard to case, and the excludes end at the first number missing.
TEST(SettingsRules, ReadTakesTheFirstOfEachAndTheExcludesUpToAGap) {
  // A blank exclude is not a gap: Exclude1 without a text is dropped and Exclude2 still counts,
  // whereas without any Exclude1 the list is empty. "yes" does not turn a rule on, and a second
  // [General] section is not read.
  const struct {
    const char* text;
    RuleTexts rules;
  } cases[] = {
      {"[General]\nExclude1=a\nExclude3=c\n", {"", {"a"}, false, "", false}},
      {"[General]\nExclude2=b\nExclude1=a\n", {"", {"a", "b"}, false, "", false}},
      {"[General]\nExclude1=\nExclude2=b\n", {"", {"b"}, false, "", false}},
      {"[General]\nExclude2=b\n", {}},
      {"[General]\nExclude1=a\nexclude1=b\n", {"", {"a"}, false, "", false}},
      {"[general]\nSTATUS = 2xx \nstatus=404\nNOCRAWLERS=1\nCrawlerList= /l \nONCEADAY=1\n",
       {"2xx", {}, true, "/l", true}},
      {"[General]\nNocrawlers=yes\nOnceaday=0\nStatus=\n", {}},
      {"[Other]\nStatus=200\n[General]\nOnceaday=1\n[General]\nNocrawlers=1\n", {"", {}, false, "", true}},
      {"", {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const RuleTexts read = ReadRules(dir.Write("Tallyvane.ini", c.text));
    EXPECT_EQ(read, c.rules) << c.text << "read as " << Shown(read);
  }
  test::TempDir dir;
  // A missing file means no rules, not an error.
  EXPECT_EQ(ReadRules(dir.Path() + "missing.ini"), RuleTexts{});
}

// A text with a line break cannot be one entry: refused, naming it, before
// the file is touched.
TEST(SettingsRules, ALineBreakIsRefusedNamingTheText) {
  // Written as it is, "200,\n206" would become the entry "Status=200," and a stray line "206". The
  // message shows the break in escaped form, which keeps it on one line, and names the second
  // exclude because the first one is fine.
  const struct {
    RuleTexts rules;
    const char* named;
  } cases[] = {
      {{"200,\n206", {}, false, "", false}, "status list \"200,\\n206\""},
      {{"200", {"bot", "bot\r\nspider"}, false, "", false}, "exclude text \"bot\\r\\nspider\""},
      {{"", {}, true, "/etc/a\nb.txt", false}, "crawler list file name \"/etc/a\\nb.txt\""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string ini = dir.Write("Tallyvane.ini", kAround);
    EXPECT_THROW_MSG(
        WriteRules(ini, c.rules), SettingsError,
        std::string("The ") + c.named + " holds a line break and cannot be kept in " + ini + "; nothing was written");
    EXPECT_EQ(dir.Read("Tallyvane.ini"), kAround) << c.named;
    // The same refusal must come before a missing file is created, or an empty settings file would
    // stay behind.
    EXPECT_THROW(WriteRules(dir.Path() + "new.ini", c.rules), SettingsError);
    EXPECT_FALSE(fs::exists(dir.Path() + "new.ini")) << c.named;
  }
}

}  // namespace
}  // namespace tv
