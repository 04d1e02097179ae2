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

DateValue Date(int y, int m, int d) { return *MakeDate(y, m, d); }

TEST(SettingsFile, LivesBesideTheExecutableWhateverTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path("/");
  const std::string folder = ExecutableFolder();
  const std::string ini = DefaultIniFileName();
  fs::current_path(before);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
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
  WriteSavedValues(ini, v.Date, v.Count);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "; kept\n[Window]\nLeft=10\n\n[GENERAL]\nsavedate=12/30/1899\nOther=x\n"
            "savecount=16\n\n[Last]\nSaveCount=7\n");

  for (const int64_t count : {int64_t(2147483648), int64_t(5000000000), INT64_MAX, int64_t(-1), INT64_MIN}) {
    WriteSavedValues(ini, Date(2009, 7, 16), count);
    v = LoadSavedValues(ini);
    EXPECT_EQ(v.Count, count);
    EXPECT_EQ(v.Date, Date(2009, 7, 16));
  }
  EXPECT_NE(dir.Read("Tallyvane.ini").find("\nsavecount=-9223372036854775808\n"), std::string::npos);
}

TEST(SettingsFile, AddsMissingEntriesAsSetSavedValuesSpellsThem) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\n");
  WriteSavedValues(ini, Date(2000, 10, 10), 3);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")), "[General]\nSavedate=10/10/2000\nSaveCount=3\n");
  WriteSavedValues(dir.Path() + "new.ini", 0, 0);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("new.ini")), "[General]\nSavedate=12/30/1899\nSaveCount=0\n");
}

TEST(SettingsFile, AFileThatCannotBeReadIsNeverReplaced) {
  test::TempDir dir;
  const std::string fifo = dir.Path() + "Tallyvane.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  alarm(20);  // a blocked open of the fifo ends the test instead of hanging it
  const SavedValues v = LoadSavedValues(fifo);
  EXPECT_EQ(v.Count, 0);
  EXPECT_THROW_MSG(WriteSavedValues(fifo, 0, 1), SettingsError, "Unable to write to " + fifo);
  alarm(0);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The disk refusals, each as root can meet them.
TEST(SettingsFileRefused, OnAReadOnlyDisk) {
  test::TempDir dir;
  const std::string folder = dir.MakeDir("ro");
  const std::string ini = dir.Write("ro/Tallyvane.ini", "[General]\nSavedate=07/16/2009\nSavecount=5\n");
  const test::ScopedMount ro = test::ScopedMount::ReadOnly(folder);
  if (!ro.Unavailable().empty()) GTEST_SKIP() << "read-only mount: " << ro.Unavailable();
  EXPECT_THROW_MSG(WriteSavedValues(ini, Date(2010, 1, 1), 9), SettingsError, "Unable to write to " + ini);
  EXPECT_EQ(dir.Read("ro/Tallyvane.ini"), "[General]\nSavedate=07/16/2009\nSavecount=5\n");
  EXPECT_EQ(LoadSavedValues(ini).Count, 5);
  // The first start's own write is refused the same way.
  EXPECT_THROW_MSG(LoadSavedValues(folder + "other.ini"), SettingsError, "Unable to write to " + folder + "other.ini");
  EXPECT_EQ(test::ListFolder(folder).size(), 1u);
}

TEST(SettingsFileRefused, OnAFullDisk) {
  test::TempDir dir;
  const std::string folder = dir.MakeDir("full");
  const test::ScopedMount tmpfs = test::ScopedMount::Tmpfs(folder, 4096);
  if (!tmpfs.Unavailable().empty()) GTEST_SKIP() << "tiny tmpfs: " << tmpfs.Unavailable();
  const std::string ini = folder + "Tallyvane.ini";
  LoadSavedValues(ini);  // the first start fills the one block there is
  const std::string before = dir.Read("full/Tallyvane.ini");
  ASSERT_FALSE(before.empty());
  EXPECT_THROW_MSG(WriteSavedValues(ini, Date(2010, 1, 1), 9), SettingsError, "Unable to write to " + ini);
  EXPECT_EQ(dir.Read("full/Tallyvane.ini"), before);
  EXPECT_EQ(test::ListFolder(folder).size(), 1u) << "temporary left behind";
}

struct ReadOnlyCase {
  const char* name;
  mode_t folderMode, fileMode;
};
constexpr ReadOnlyCase kReadOnlyCases[] = {{"readonly-file", 0755, 0444}, {"readonly-folder", 0555, 0644}};

TEST(SettingsFileRefused, ForAReadOnlyFileOrFolderOfAnUnprivilegedUser) {
  test::TempDir dir;
  const auto user = test::Unprivileged();
  if (!user) GTEST_SKIP() << "no user nobody to run as";
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string text = "[General]\nSavedate=07/16/2009\nSavecount=5\n";
  for (const ReadOnlyCase& c : kReadOnlyCases) {
    const std::string folder = dir.MakeDir(c.name);
    const std::string ini = dir.Write(std::string(c.name) + "/Tallyvane.ini", text);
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
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
}

// A process killed anywhere in a run of saves leaves one whole save's values,
// and at most the one temporary it was about to rename, which the next save
// removes: killed saves never pile up files beside the settings file.
TEST(SettingsFileRefused, KilledWriterLeavesTheOldOrTheNewFileAndNoTemporary) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  constexpr int64_t kOffset = 5000000000;
  WriteSavedValues(ini, 1, 1 + kOffset);
  std::mt19937 rng(12345);
  int leftBehind = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        for (int i = 2;; ++i) WriteSavedValues(ini, i, i + kOffset);
      } catch (...) {
      }
      _exit(1);  // never back into the test runner
    }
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
    const size_t entries = test::ListFolderBesideLedger(dir.Path()).size();
    ASSERT_LE(entries, 2u) << "round " << round;
    leftBehind += int(entries - 1);
    // The next save cleans up after the killed one.
    AddRunToSavedValues(ini, 0, 0);
    ASSERT_EQ(test::ListFolderBesideLedger(dir.Path()).size(), 1u) << "round " << round;
  }
  RecordProperty("temporaries_left_by_kills", leftBehind);
}

// A temporary that a live save holds is not taken for a killed one's.
TEST(SettingsFileRefused, ALiveSavesTemporaryIsNotRemoved) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\nSavecount=1\n");
  const std::string stale = dir.Write(".Tallyvane.ini.00000000000000aa.tmp", "killed");
  const std::string live = dir.Write(".Tallyvane.ini.00000000000000bb.tmp", "running");
  const std::string other = dir.Write(".Tallyvane.ini.notours.tmp", "someone's");
  const int fd = open(live.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  WriteSavedValues(ini, 0, 2);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
  close(fd);
}

}  // namespace
}  // namespace tv
