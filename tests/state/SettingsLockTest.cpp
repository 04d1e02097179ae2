// Saves from several processes at once: the lock, the read-modify-write of a
// count run's save, and symlinks the kernel refuses to follow.
#include "state/SettingsLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Errors.h"
#include "state/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

DateValue Date(int y, int m, int d) { return *MakeDate(y, m, d); }

// Another process that holds the settings file's lock until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'L' : 'F';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release_[0], &c, 1);  // until the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char c = 'F';
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    locked_ = c == 'L';
  }
  ~LockHolder() {
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
  }
  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const SettingsError& e) {
    return e.what();
  }
  return "no error";
}

TEST(SettingsLock, AHeldLockFailsTheSaveInBoundedTimeAndChangesNothing) {
  test::TempDir dir;
  const std::string text = "[General]\nSavedate=07/16/2009\nSavecount=5\n";
  const std::string ini = dir.Write("Tallyvane.ini", text);
  {
    LockHolder other(ini);
    ASSERT_TRUE(other.Locked());
    const std::string refused = "Unable to write to " + ini;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { AddRunToSavedValues(ini, Date(2010, 1, 1), 3); }), refused);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, SettingsLock::kWait);
    EXPECT_LT(waited, SettingsLock::kWait + std::chrono::seconds(2));
    EXPECT_EQ(ErrorOf([&] { SettingsLock(ini, std::chrono::milliseconds(50)); }), refused);
    EXPECT_EQ(dir.Read("Tallyvane.ini"), text);
    EXPECT_EQ(test::ListFolderBesideLedger(dir.Path()).size(), 1u);
  }
  // Once the other process lets go, the same save goes through.
  EXPECT_EQ(AddRunToSavedValues(ini, Date(2010, 1, 1), 3).Count, 8);
}

TEST(SettingsLock, TheLockFollowsTheFileThroughItsReplacement) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  SettingsLock lock(ini);
  EXPECT_FALSE(lock.Read().Exists);
  lock.Replace("[General]\nSavecount=1\n");  // creates it
  lock.Replace("[General]\nSavecount=2\n");
  EXPECT_EQ(lock.Read().Bytes, "[General]\nSavecount=2\n");
  // The new file is held: another process cannot take it.
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      SettingsLock(ini, std::chrono::milliseconds(100));
    } catch (const SettingsError&) {
      _exit(7);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
}

// Fifty processes take a count run over at once, the first ones onto no file
// at all: every run's hits arrive, and the date is the latest of them.
TEST(SettingsLock, RunsSavedAtOnceEachAddTheirHits) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "Tallyvane.ini";
  constexpr int kRuns = 50;
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        LoadSavedValues(ini);  // as a command-line run starts
        AddRunToSavedValues(ini, Date(2009, 1, 1) + i % 17, 3);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  const SavedValues v = LoadSavedValues(ini);
  EXPECT_EQ(v.Count, 3 * kRuns);
  EXPECT_EQ(v.Date, Date(2009, 1, 1) + 16);
  EXPECT_EQ(test::ListFolderBesideLedger(dir.Path()).size(), 1u);
}

TEST(SettingsLock, ARunsSaveAddsToTheFileAndTypedValuesAreWrittenAsTyped) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini", "; mine\n[General]\nSavedate=07/16/2009\nSavecount=0x10\n");
  // The date moves forward only; the count grows from what the file holds.
  SavedValues v = AddRunToSavedValues(ini, Date(2009, 7, 1), 4);
  EXPECT_EQ(v.Count, 20);
  EXPECT_EQ(v.Date, Date(2009, 7, 16));
  v = AddRunToSavedValues(ini, 0, 1);
  EXPECT_EQ(v.Date, Date(2009, 7, 16));
  v = AddRunToSavedValues(ini, Date(2009, 7, 16), 1);
  EXPECT_EQ(v.Date, Date(2009, 7, 16));
  v = AddRunToSavedValues(ini, Date(2009, 8, 2), 1);
  EXPECT_EQ(v.Date, Date(2009, 8, 2));
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "; mine\n[General]\nSavedate=08/02/2009\nSavecount=23\n");

  // Typed values replace whatever the file holds, a lower count and an earlier date included.
  WriteSavedValues(ini, Date(2001, 2, 3), 7);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")),
            "; mine\n[General]\nSavedate=02/03/2001\nSavecount=7\n");

  // No file yet: the run's values are the first ones.
  v = AddRunToSavedValues(dir.Path() + "new.ini", 0, 5);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("new.ini")), "[General]\nSavedate=12/30/1899\nSaveCount=5\n");
  EXPECT_EQ(v.Count, 5);
}

TEST(SettingsLock, NewSavedDateTakesTheRunsDateOnlyWhenItIsNotEarlier) {
  EXPECT_EQ(NewSavedDate(10, 5), 10);
  EXPECT_EQ(NewSavedDate(5, 5), 5);
  EXPECT_EQ(NewSavedDate(4, 5), 5);
  EXPECT_EQ(NewSavedDate(0, 5), 5);
  EXPECT_EQ(NewSavedDate(0, -5), -5);
}

TEST(SettingsLock, RewriteKeepsASaveMadeSinceTheLoad) {
  test::TempDir dir;
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\nSavedate=07/16/2009\nSavecount=0x10\n");
  EXPECT_EQ(LoadSavedValues(ini).Count, 16);
  AddRunToSavedValues(ini, 0, 4);  // another program's save after the load
  const SavedValues v = RewriteSavedValues(ini);
  EXPECT_EQ(v.Count, 20);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("Tallyvane.ini")), "[General]\nSavedate=07/16/2009\nSavecount=20\n");
}

bool ProtectedSymlinks() {
  std::ifstream f("/proc/sys/fs/protected_symlinks");
  int on = 0;
  return f >> on && on == 1;
}

// A link that another user planted in a world-writable sticky folder is not
// followed by root, so the file it points to is never rewritten.
TEST(SettingsLock, ALinkPlantedInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, who could otherwise rewrite any file through the link";
  if (!ProtectedSymlinks()) GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
  test::TempDir dir;
  const std::string victim = dir.Write("victim.txt", "root's own file\n");
  const std::string shared = dir.MakeDir("shared");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string ini = shared + "Tallyvane.ini";
  const test::ChildOutcome planted = test::RunUnprivileged(shared, [&] {
    if (symlink(victim.c_str(), ini.c_str()) != 0) throw std::runtime_error("symlink failed");
  });
  if (planted.kind == test::ChildOutcome::Kind::Skipped) GTEST_SKIP() << "unprivileged: " << planted.text;
  ASSERT_EQ(planted.kind, test::ChildOutcome::Kind::Returned) << planted.text;
  EXPECT_EQ(ErrorOf([&] { WriteSavedValues(ini, Date(2010, 1, 1), 9); }), "Unable to write to " + ini);
  EXPECT_EQ(ErrorOf([&] { AddRunToSavedValues(ini, Date(2010, 1, 1), 9); }), "Unable to write to " + ini);
  EXPECT_EQ(ErrorOf([&] { LoadSavedValues(ini); }), "Unable to write to " + ini);
  EXPECT_EQ(dir.Read("victim.txt"), "root's own file\n");
  EXPECT_TRUE(std::filesystem::is_symlink(ini));
}

}  // namespace
}  // namespace tv
