/*
 * Checks how log bytes are split into records and how a log file is opened. The record tests feed
 * byte strings from memory through a RecordReader and compare the whole list of records, at
 * several block sizes. The opening tests build real files, links and a pipe in a temporary folder
 * and compare the FileError message for each. A last table gives error numbers straight to
 * ThrowInOutError, which covers failures that are hard to cause on a real disk.
 */
#include "counting/Records.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

#include "counting/FileOpen.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using Records = std::vector<std::string>;

Records ReadAll(const std::string& bytes, size_t block) {
  MemorySource src(bytes);
  RecordReader r(src, block);
  Records out;
  std::string rec;
  while (r.Next(rec)) out.push_back(rec);
  return out;
}

struct ReadCase {
  std::string bytes;
  Records records;
};

// Kept as a separate string because a hex escape takes in every hex digit after it: written inside
// one literal, the c in "b\x1ac" would become part of the escape.
const std::string Z(1, '\x1a');

// LF ends a record and CR is dropped wherever it stands. A byte 26 at the start of a record ends
// the file; later in a record it cuts the record there and the rest is skipped up to the LF. So
// "a", LF, "b", 26, "c", LF, "d", LF gives a, b and d. A last record needs no LF.
TEST(RecordReader, KeepsEveryLineRuleAtEveryBlockSize) {
  const ReadCase cases[] = {
      // clang-format off
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\nb\rc\n", {"a", "bc"}},
      {"a\r\r\n", {"a"}},
      {"\r", {""}},
      {"a\n\r", {"a", ""}},
      {"a\r", {"a"}},
      {"\r\n\r\n", {"", ""}},
      {"a\nb" + Z + "c\nd\n", {"a", "b", "d"}},
      {"a\n" + Z + "b\n", {"a"}},
      {Z, {}},
      {Z + "a\n", {}},
      {"b" + Z + "x" + Z + "\nd\n", {"b"}},       // a second 26 in the skipped rest ends the file
      {"b" + Z + "x\r\nd", {"b", "d"}},
      {"b" + Z, {"b"}},
      {"\r" + Z + "x\nd\n", {"", "d"}},           // the CR is the record's first byte, not the 26
      {"a\r" + Z + "\nb", {"a", "b"}},
      {"x\xff\x80\0y\n"s, {"x\xff\x80\0y"s}},
      // clang-format on
  };
  // With a block of 1, every CR, LF and 26 is met at a block edge, so state must carry over from
  // one read to the next; 65536 holds each case whole.
  for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(65536)})
    for (const auto& c : cases)
      EXPECT_EQ(ReadAll(c.bytes, block), c.records) << "block " << block << " bytes '" << c.bytes << "'";
}

TEST(RecordReader, HasNoLineLengthLimit) {
  // 5 << 20 is 5,242,880 bytes, 1280 times the block size of 4096, so the record has to be put
  // together from many blocks.
  const std::string longLine(5 << 20, 'q');
  const Records r = ReadAll(longLine + "\r\nz", 4096);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], longLine);
  EXPECT_EQ(r[1], "z");
}

struct OpenCase {
  const char* name;
  const char* message;
};

TEST(OpenLogFile, RefusesWhatIsNoRegularFileWithoutBlocking) {
  test::TempDir dir;
  dir.Write("ok.log", "a\n");
  dir.MakeDir("folder.log");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo((dir.Path() + "fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(symlink("missing-target", (dir.Path() + "dangling.log").c_str()), 0);
  // The link points to itself, so resolving it fails with ELOOP, which is 40 on Linux and is
  // reported by its number.
  ASSERT_EQ(symlink("loop.log", (dir.Path() + "loop.log").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir.Path() + "device.log").c_str()), 0);
  const OpenCase cases[] = {
      {"missing.log", "File not found"},    {"folder.log", "File access denied"}, {"fifo.log", "File access denied"},
      {"device.log", "File access denied"}, {"dangling.log", "File not found"},   {"loop.log", "I/O error 40"},
  };
  for (const auto& c : cases) EXPECT_THROW_MSG(OpenLogFile(dir.Path() + c.name), FileError, c.message) << c.name;
  // Linux file systems commonly limit a name to 255 bytes, so 300 gives ENAMETOOLONG.
  EXPECT_THROW_MSG(OpenLogFile(dir.Path() + std::string(300, 'n')), FileError, "Invalid filename");
  UniqueFd fd = OpenLogFile(dir.Path() + "ok.log");
  FdSource src(fd.Get());
  // The buffer is larger than the file, so a result of 2 is the file's full length and shows that
  // the descriptor can be read.
  char buf[8];
  EXPECT_EQ(src.Read(buf, sizeof buf), 2u);
}

TEST(OpenLogFile, MapsErrnoToTheRunsMessages) {
  const std::pair<int, const char*> cases[] = {
      // clang-format off
      {ENOENT, "File not found"}, {EACCES, "File access denied"}, {EPERM, "File access denied"},
      {EISDIR, "File access denied"}, {EMFILE, "Too many open files"}, {ENFILE, "Too many open files"},
      {ENAMETOOLONG, "Invalid filename"}, {EIO, "I/O error 5"}, {ELOOP, "I/O error 40"},
      // clang-format on
  };
  for (const auto& [err, message] : cases) {
    const int code = err;  // Clang 14 cannot capture a structured binding
    EXPECT_THROW_MSG(ThrowInOutError(code), FileError, message) << err;
  }
}

}  // namespace
}  // namespace tv
