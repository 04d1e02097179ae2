/*
 * Runs counts over small temporary folders and checks what the caller is told: the result lines,
 * the status text, the order of events, the outcome and the errors thrown. The fixture points a
 * FakeRun at a fresh folder, a test fills the folder and calls RunCount, and the FakeRun keeps
 * what it was told for the checks. Several tests run the same host again, which works because a
 * run that begins clears the earlier lines, while one refused beforehand leaves them alone.
 */
#include "counting/CountRun.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/counting/FakeRun.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::FakeRun;
using test::RunCount;
using test::TempDir;
using Lines = std::vector<std::string>;

// Builds the expected line: the name right-aligned to width, a space, then the count in at least
// four columns. Pad("a.log", 62, 2) is 57 spaces, "a.log" and "    2". The width is a minimum, so
// a longer name is kept whole.
std::string Pad(const std::string& name, int width, int64_t n) {
  return FormatText("%*s %4lld", width, name.c_str(), static_cast<long long>(n));
}

// Leaves a unix socket at path (it stays after its descriptor is closed).
void BindSocket(const std::string& path) {
  // Zero-filled, since path.copy adds no terminator; the strict length check below leaves one zero
  // byte after the path.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path) << path;
  path.copy(addr.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// The target need not exist and is resolved from the link's own folder, which is what lets the
// failure cases make a dangling link and a link to itself.
void MakeLink(const std::string& target, const std::string& path) {
  EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

class CountRunTest : public ::testing::Test {
 protected:
  // The path ends in a slash, so names can be appended to it directly.
  void SetUp() override { host.folder = dir.Path(); }
  TempDir dir;
  FakeRun host;
};

// The lines, the status and the outcome; asking and saving are the caller's.
TEST_F(CountRunTest, ReportsEachFileTheTotalAndTheLatestDate) {
  // The first and third lines match, the third despite its letter case. The second does not, so
  // its date, the latest in the file, must not count: the expected latest date is 11 October, not
  // 12.
  dir.Write("a.log",
            "1 - - [10/Oct/2000:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\"\r\n"
            "2 - - [12/Oct/2000:13:55:36 -0700] \"GET /other HTTP/1.1\"\n"
            "3 - - [11/Oct/2000:13:55:36 -0700] \"GET /VADEVID.EXE/ http/1.0\"\n");
  dir.Write("b.log", "no date vadevid.exe/ http\n");
  const RunOutcome outcome = RunCount(host);
  ASSERT_EQ(host.lines.size(), 3u);
  const Lines files(host.lines.begin(), host.lines.begin() + 2);
  // The folder's listing order differs between file systems, so either order of the two files is
  // right.
  EXPECT_TRUE(files == (Lines{Pad("a.log", 62, 2), Pad("b.log", 62, 1)}) ||
              files == (Lines{Pad("b.log", 62, 1), Pad("a.log", 62, 2)}));
  EXPECT_EQ(host.lines[2], Pad("All files", 60, 3));
  EXPECT_EQ(host.events[0], "clear");
  EXPECT_EQ(host.events[1].rfind("Status: Checking ", 0), 0u);
  EXPECT_TRUE(outcome.FilesFound);
  EXPECT_FALSE(outcome.Stopped);
  EXPECT_EQ(outcome.TotalHits, 3);
  EXPECT_EQ(outcome.HighDate, *MakeDate(2000, 10, 11));
  ASSERT_EQ(outcome.Files.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(Pad(outcome.Files[i].Name, 62, outcome.Files[i].Hits), files[i]) << "in the order of the lines";
  EXPECT_TRUE(outcome.OffersSave());
  EXPECT_FALSE(outcome.CountedAgainst) << "no new-only run";
  EXPECT_EQ(host.events.back(), "counted 3") << "the outcome is told last, before the workers go";

  // A second run starts afresh and gives the same outcome.
  EXPECT_EQ(RunCount(host).TotalHits, 3);
  // Still 3 and not 6: the second run cleared the first one's lines.
  EXPECT_EQ(host.lines.size(), 3u);
}

TEST_F(CountRunTest, HitsWithoutDatesHaveNoLatestDate) {
  // 12/30/1899 is day 0 and 1800 lies before it, so neither raises a latest date that starts at 0.
  // The hits count all the same.
  dir.Write("a.log", "vadevid.exe/ HTTP [30/Dec/1899:00:00:00]\nvadevid.exe/ HTTP [01/Jan/1800:00:00:00]\n");
  const RunOutcome outcome = RunCount(host);
  EXPECT_EQ(host.lines, (Lines{Pad("a.log", 62, 2), Pad("All files", 60, 2)}));
  EXPECT_EQ(outcome.HighDate, 0);
  EXPECT_EQ(outcome.TotalHits, 2);
}

TEST_F(CountRunTest, EmptyFolderAndNoHits) {
  // With an empty mask the message has two spaces in a row, as nothing stands between them.
  host.mask = "";
  EXPECT_FALSE(RunCount(host).FilesFound);
  EXPECT_EQ(host.lines, Lines{"No files matching mask  found in folder " + dir.Path()});
  host.mask = "*.log";
  RunCount(host);
  EXPECT_EQ(host.lines, Lines{"No files matching mask *.log found in folder " + dir.Path()});

  // 74 characters, more than the 62 columns, so the line has no padding before the name.
  const std::string longName = std::string(70, 'n') + ".log";
  dir.Write(longName, "nothing here\n");
  RunCount(host);
  EXPECT_EQ(host.lines, (Lines{longName + "    0", Pad("All files", 60, 0)}));
  EXPECT_FALSE(host.outcome.OffersSave());
  EXPECT_EQ(host.events.back(), "counted 0");
  EXPECT_EQ(host.status, "Status: Checking " + longName);
}

TEST_F(CountRunTest, BothTermsEmptyCountEveryRecord) {
  // Four records: "x", an empty one, "y" and "z". A line end may be LF or CRLF, the last record
  // needs none, and a match text of blanks counts as empty.
  dir.Write("a.log", "x\n\ny\r\nz");
  host.match1 = "  ";
  host.match2 = "";
  RunCount(host);
  EXPECT_EQ(host.lines.at(0), Pad("a.log", 62, 4));
}

TEST_F(CountRunTest, FolderWithoutSlashReadsFilesFromTheSearchFolder) {
  dir.MakeDir("logs");
  dir.Write("logsA.log", "vadevid.exe/ http\n");
  // The folder text and the mask are joined as they stand, so "logs" works as the start of a name:
  // logsA.log beside the folder is found, and the folder logs is not entered.
  host.folder = dir.Path() + "logs";
  RunCount(host);
  EXPECT_EQ(host.lines.at(0), Pad("logsA.log", 62, 1));
}

// make puts a failing b.log beside a good a.log; message is the text of the error the run must end
// with.
struct FailureCase {
  const char* what;
  std::function<void(TempDir&)> make;
  const char* message;
};

TEST_F(CountRunTest, FailureEndsTheRunAndLeavesEarlierLines) {
  // Error 40 is Linux's ELOOP, from a link that leads to itself. The bad year comes from fixed
  // places: in "[01/Jan] vadevid" the four characters where "[01/Jan/2000" has its year are "
  // vad", quoted in upper case.
  const FailureCase cases[] = {
      // clang-format off
      {"sub-folder", [](TempDir& d) { d.MakeDir("b.log"); }, "File access denied"},
      {"fifo", [](TempDir& d) { mkfifo((d.Path() + "b.log").c_str(), 0600); }, "File access denied"},
      {"socket", [](TempDir& d) { BindSocket(d.Path() + "b.log"); }, "File access denied"},
      {"dangling link", [](TempDir& d) { MakeLink("gone", d.Path() + "b.log"); }, "File not found"},
      {"link loop", [](TempDir& d) { MakeLink("b.log", d.Path() + "b.log"); }, "I/O error 40"},
      {"bad year", [](TempDir& d) { d.Write("b.log", "ok\n[01/Jan] vadevid.exe/ HTTP\n"); },
       "' VAD' is not a valid integer value"},
      // clang-format on
  };
  for (const auto& c : cases) {
    TempDir d;
    d.Write("a.log", "vadevid.exe/ HTTP\n");
    c.make(d);
    FakeRun h;
    h.folder = d.Path();
    EXPECT_THROW_MSG(RunCount(h), Error, c.message) << c.what;
    // The status still names the file that failed, which tells the user where the run stopped.
    EXPECT_EQ(h.status, "Status: Checking b.log") << c.what;
    // Only the files read before the failing one have their line; no total.
    for (const auto& line : h.lines) EXPECT_EQ(line, Pad("a.log", 62, 1)) << c.what;
  }
}

TEST_F(CountRunTest, MaskErrorKeepsThePreviousResults) {
  dir.Write("a.log", "vadevid.exe/ HTTP\n");
  RunCount(host);
  const Lines before = host.lines;
  const std::string status = host.status;
  dir.Write("b[", "");  // the search takes "[" literally: a name must hold it
  host.mask = "*[";
  // The set opened by "[" is not closed, and position 3 is just past the mask's two characters.
  EXPECT_THROW_MSG(RunCount(host), MaskError, "'*[' is an invalid mask at (3)");
  EXPECT_EQ(host.lines, before);
  EXPECT_EQ(host.status, status);
  EXPECT_EQ(host.events.back(), "counted 1") << "not begun again";
}

// Each file's hits come right after its line.
TEST_F(CountRunTest, TellsEachFilesHitsWithItsLine) {
  host.mask = "a.log";
  RunCount(host);
  EXPECT_EQ(host.counted, Lines{}) << "no file, no values";
  dir.Write("a.log", "[10/Oct/2000:13:55:36 -0700] vadevid.exe/ HTTP\nvadevid.exe/ HTTP\n");
  RunCount(host);
  EXPECT_EQ(host.counted, Lines{"1: a.log 2"});
  EXPECT_EQ(host.outcome.HighDate, *MakeDate(2000, 10, 10));
}

// Standard input as the one log "-": the folder and the mask are not used.
TEST_F(CountRunTest, CountsStandardInputAsOneLog) {
  // The byte 0x1A ends the text, so the third hit behind it is not counted.
  const std::string log = dir.Write("in", "vadevid.exe/ HTTP\nvadevid.exe/ HTTP\r\x1avadevid.exe/ HTTP\n");
  // Descriptor 0 belongs to the whole test process, so it is kept aside and put back after the
  // run.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  const int in = open(log.c_str(), O_RDONLY);
  ASSERT_EQ(dup2(in, 0), 0);
  close(in);
  host.standardInput = true;
  // A folder that does not exist and a mask that would be refused: the run succeeds just because
  // it looks at neither.
  host.folder = dir.Path() + "missing/";
  host.mask = "*[";
  RunCount(host);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(host.lines, (Lines{Pad("-", 62, 2), Pad("All files", 60, 2)}));
  EXPECT_EQ(host.status, "Status: Checking -");
}

}  // namespace
}  // namespace tv
