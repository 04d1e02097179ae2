/*
 * Checks that replacing a file leaves either the old contents or the new ones, with no temporary
 * file beside them. One group makes a chosen step fail through a test hook and looks at what
 * remains; the others run real replacements over permission bits, symlinks and targets that are
 * not regular files. Each failure must carry the same message, naming the path the caller gave.
 * Each test works in its own temporary folder.
 */
#include "state/FileReplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/SettingsLock.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

class FailingStep : public ::testing::TestWithParam<ReplaceStep> {
 protected:
  // The hook outlives the test that set it, so it is cleared here; otherwise replacements in later
  // tests would fail too.
  void TearDown() override { SetReplaceFailureForTest(nullptr); }
};

TEST_P(FailingStep, LeavesTheOldFileOrNoneAndNoTemporary) {
  const ReplaceStep failing = GetParam();
  // A nonzero result is the error number the step fails with; 0 lets the step go ahead.
  SetReplaceFailureForTest([failing](ReplaceStep s) { return s == failing ? EIO : 0; });
  test::TempDir dir;
  const std::string old = dir.Write("a.ini", "[General]\nk=old\n");
  // Never written beforehand, so each step is tried both on an existing file and on a new one.
  const std::string fresh = dir.Path() + "new.ini";
  EXPECT_THROW_MSG(ReplaceFile(old, "[General]\nk=new\n"), SettingsError, "Unable to write to " + old);
  EXPECT_THROW_MSG(ReplaceFile(fresh, "[General]\nk=new\n"), SettingsError, "Unable to write to " + fresh);
  if (failing == ReplaceStep::SyncFolder) {
    // Too late to undo: the new file is in place, only its durability is in doubt.
    EXPECT_EQ(dir.Read("a.ini"), "[General]\nk=new\n");
    EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"a.ini", "new.ini"}));
  } else {
    EXPECT_EQ(dir.Read("a.ini"), "[General]\nk=old\n");
    // The listing shows that new.ini was not created and that no temporary file was left.
    EXPECT_EQ(test::ListFolder(dir.Path()), std::vector<std::string>{"a.ini"});
  }
}

std::string StepName(const ::testing::TestParamInfo<ReplaceStep>& info) {
  // Indexed by the step's numeric value, so the names must keep the enum's order and cover each
  // value passed to the suite.
  const char* names[] = {"CreateTemp", "Write", "Sync", "Rename", "SyncFolder"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachStep, FailingStep,
                         ::testing::Values(ReplaceStep::CreateTemp, ReplaceStep::Write, ReplaceStep::Sync,
                                           ReplaceStep::Rename, ReplaceStep::SyncFolder),
                         StepName);

TEST(ReplaceFile, KeepsPermissionBitsAndGivesANewFileTheUmask) {
  test::TempDir dir;
  const std::string old = dir.Write("a.ini", "old");
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  ReplaceFile(old, "new");
  struct stat st;
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Read("a.ini"), "new");

  // The umask belongs to the whole process, so it is put back right after the call. A new file's
  // 0666 less 027 gives the 0640 expected below.
  const mode_t saved = umask(027);
  ReplaceFile(dir.Path() + "b.ini", "x");
  umask(saved);
  ASSERT_EQ(stat((dir.Path() + "b.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, FollowsSymlinksToTheirTarget) {
  test::TempDir dir;
  dir.MakeDir("real");
  dir.MakeDir("bin");
  dir.Write("real/t.ini", "old");
  // A relative target is resolved from the link's own folder, bin, not from the working directory;
  // link2 then adds a second hop.
  fs::create_symlink("../real/t.ini", dir.Path() + "bin/link1.ini");
  fs::create_symlink("link1.ini", dir.Path() + "bin/link2.ini");
  ReplaceFile(dir.Path() + "bin/link2.ini", "new");
  // Renaming onto the link's own path would have turned it into a regular file and left real/t.ini
  // old.
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "bin/link2.ini"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "bin/link1.ini"));
  EXPECT_EQ(dir.Read("real/t.ini"), "new");
  EXPECT_EQ(test::ListFolder(dir.Path() + "bin"), (std::vector<std::string>{"link1.ini", "link2.ini"}));
  EXPECT_EQ(test::ListFolder(dir.Path() + "real"), std::vector<std::string>{"t.ini"});

  // A dangling link gets its target created, as a plain write through it would.
  fs::create_symlink("../real/later.ini", dir.Path() + "bin/dangling.ini");
  ReplaceFile(dir.Path() + "bin/dangling.ini", "x");
  EXPECT_EQ(dir.Read("real/later.ini"), "x");

  // A link to itself has no final target, so following it must end in an error rather than go on
  // forever.
  fs::create_symlink("loop.ini", dir.Path() + "bin/loop.ini");
  EXPECT_THROW_MSG(ReplaceFile(dir.Path() + "bin/loop.ini", "x"), SettingsError,
                   "Unable to write to " + dir.Path() + "bin/loop.ini");
}

TEST(ReplaceFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  test::TempDir dir;
  const std::string folder = dir.MakeDir("a.ini");
  const std::string fifo = dir.Path() + "f.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  alarm(20);  // a blocked open of the fifo ends the test instead of hanging it
  EXPECT_THROW_MSG(ReplaceFile(dir.Path() + "a.ini", "x"), SettingsError, "Unable to write to " + dir.Path() + "a.ini");
  EXPECT_THROW_MSG(ReplaceFile(fifo, "x"), SettingsError, "Unable to write to " + fifo);
  EXPECT_THROW_MSG(ReplaceFile(dir.Path() + "missing/x.ini", "x"), SettingsError,
                   "Unable to write to " + dir.Path() + "missing/x.ini");

  // Opening a fifo for reading can also block, until a writer comes. It is reported as existing
  // but unreadable, whereas the folder below counts as not existing.
  const FileContents f = ReadWholeFile(fifo);
  EXPECT_TRUE(f.Exists);
  EXPECT_FALSE(f.Readable);
  // Cancels the pending alarm, whose signal would otherwise end the process during a later test.
  alarm(0);
  EXPECT_FALSE(ReadWholeFile(dir.Path() + "a.ini").Exists);
  EXPECT_FALSE(ReadWholeFile(dir.Path() + "none.ini").Exists);
  // The refused targets must still be what they were, not replaced by a regular file.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace tv
