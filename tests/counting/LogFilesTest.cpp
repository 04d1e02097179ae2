/*
 * Runs ListLogFiles on real temporary folders and checks which names come back for a folder text
 * and a mask. The fixture fills a fresh folder before each test with names that the listing takes,
 * skips or reads in a special way, and its List helper returns what one call yields. Results are
 * sorted before comparison unless at most one name is expected or the order itself is tested.
 */
#include "counting/LogFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::TempDir;

// Byte order puts "$" first, then capitals, "[" and small letters; the expected lists are written
// in that order.
FileList Sorted(FileList l) {
  std::sort(l.begin(), l.end());
  return l;
}

class ListLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.log", "Access.LOG", ".access.log", "b.txt", "README", "RECYCLED", "$RECYCLE",
                             "recycled.log", "$RECYCLE.BIN", "c.log.1", "[ab]1.log", "x y.log"})
      dir.Write(name, "line\n");
    // A folder whose name fits the mask is listed like a file, so old.log turns up in the results
    // for "*.log".
    dir.MakeDir("old.log");
    dir.MakeDir("sub");
    dir.Write("sub/inner.log", "x\n");
  }
  FileList List(const std::string& folder, const std::string& mask) {
    // The list starts with an entry that must be gone afterwards: a listing that only appended
    // would fail each comparison.
    FileList l{"stale"};
    ListLogFiles(folder, mask, l);
    return l;
  }
  TempDir dir;
};

TEST_F(ListLogFilesTest, AppliesSkipRulesAndTheMask) {
  EXPECT_EQ(Sorted(List(dir.Path(), "*.log")),
            (FileList{"Access.LOG", "[ab]1.log", "a.log", "old.log", "recycled.log", "x y.log"}));
  EXPECT_EQ(Sorted(List(dir.Path(), "*.*")), (FileList{"$RECYCLE.BIN", "Access.LOG", "[ab]1.log", "a.log", "b.txt",
                                                       "c.log.1", "old.log", "recycled.log", "x y.log"}));
  // "*" lets all names through, so the ones missing here (.access.log, RECYCLED, $RECYCLE) are
  // dropped by the listing itself. That recycled.log and $RECYCLE.BIN stay shows that the last two
  // are compared as whole names.
  EXPECT_EQ(Sorted(List(dir.Path(), "*")), (FileList{"$RECYCLE.BIN", "Access.LOG", "README", "[ab]1.log", "a.log",
                                                     "b.txt", "c.log.1", "old.log", "recycled.log", "sub", "x y.log"}));
  EXPECT_EQ(List(dir.Path(), ""), FileList{});
  EXPECT_EQ(List(dir.Path(), "*.none"), FileList{});
  // Case is ignored in matching, but the name comes back as the folder spells it.
  EXPECT_EQ(List(dir.Path(), "A.LOG"), FileList{"a.log"});
  EXPECT_EQ(List(dir.Path(), "sub/*.log"), FileList{});  // names never hold a "/"
}

TEST_F(ListLogFilesTest, BracketSetsListOnlyNamesHoldingTheBracketText) {
  // The search takes the brackets as text and lets only "[ab]1.log" through; the mask then wants
  // an "a" or "b" first and finds "[".
  EXPECT_EQ(List(dir.Path(), "[ab]*.log"), FileList{});
  EXPECT_EQ(List(dir.Path(), "*[[]*.log"), FileList{});
  // Holds "[[]" for the search and a "[" for the set.
  dir.Write("x[[]y.log", "");
  EXPECT_EQ(List(dir.Path(), "*[[]*.log"), FileList{"x[[]y.log"});
}

TEST_F(ListLogFilesTest, FolderTextWithoutSlashBecomesANamePrefix) {
  dir.MakeDir("logs");
  dir.Write("logs/inside.log", "");
  dir.Write("logsX.log", "");
  // The path and mask are joined as they stand, giving "logs*.log" in the outer folder, so
  // logs/inside.log is not looked at.
  EXPECT_EQ(List(dir.Path() + "logs", "*.log"), FileList{"logsX.log"});
}

TEST_F(ListLogFilesTest, NoSlashSearchesTheWorkingFolder) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  FileList l;
  ListLogFiles("", "a.log", l);
  // The working folder belongs to the whole process, so it is put back before the check.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(l, FileList{"a.log"});
}

TEST_F(ListLogFilesTest, MissingOrUnreadableFolderListsNothing) {
  EXPECT_EQ(List(dir.Path() + "missing/", "*.log"), FileList{});
  EXPECT_EQ(List(dir.Path() + "a.log/", "*"), FileList{});
}

TEST_F(ListLogFilesTest, KeepsTheDirectorysOwnOrder) {
  FileList expected;
  DIR* d = opendir(dir.Path().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // Repeats the listing's rules only as far as the fixture's names need them.
    if (n.size() > 4 && AsciiUpperText(n.substr(n.size() - 4)) == ".LOG" && n[0] != '.') expected.push_back(n);
  }
  closedir(d);
  EXPECT_EQ(List(dir.Path(), "*.log"), expected);
}

TEST_F(ListLogFilesTest, InvalidMaskFailsOnlyOnceACandidateReachesTheCheck) {
  dir.Write("a[.log", "");
  EXPECT_THROW_MSG(List(dir.Path(), "*[.log"), MaskError, "'*[.log' is an invalid mask at (7)");
  // The search lets no name through, or only names the listing skips: the
  // mask is never checked.
  EXPECT_EQ(List(dir.Path(), "zz["), FileList{});
  // ".x[" fits the search but is skipped for its leading dot, so the bad mask goes unnoticed until
  // "y[" is there.
  TempDir quiet;
  quiet.Write(".x[", "");
  quiet.Write("RECYCLED", "");
  EXPECT_EQ(List(quiet.Path(), "*["), FileList{});
  quiet.Write("y[", "");
  EXPECT_THROW(List(quiet.Path(), "*["), MaskError);
}

}  // namespace
}  // namespace tv
