// The throw-with-message check fails, with a text that shows why, whenever the
// statement does anything but throw that type with that whole message.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/Errors.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

[[noreturn]] void ThrowFileError(const std::string& message) { throw FileError(message); }

TEST(ExpectThrowMsg, PassesOnTheTypeOrADerivedOneWithTheWholeMessage) {
  EXPECT_THROW_MSG(ThrowFileError("File not found"), FileError, "File not found");
  EXPECT_THROW_MSG(ThrowFileError("File not found"), Error, "File not found");
  // A type outside the program's own errors, matched through its base class and compared by
  // what().
  EXPECT_THROW_MSG(throw std::out_of_range("past the end"), std::logic_error, "past the end");
  // The explicit length keeps the NUL and the "b"; built from the literal alone, the string would
  // end after "a".
  EXPECT_THROW_MSG(ThrowFileError(std::string("a\0b", 3)), FileError, std::string("a\0b", 3));
}

TEST(ExpectThrowMsg, FailsAndSaysWhatHappenedInstead) {
  // EXPECT_NONFATAL_FAILURE passes when its statement gives exactly one non-fatal failure
  // containing the text. The expected type appears as spelled in the macro call, the thrown one
  // with its namespace.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(ThrowFileError("File not found"), FileError, "File access denied"),
                          "Expected: ThrowFileError(\"File not found\") throws FileError with message \"File access "
                          "denied\"\n  Actual: it throws tv::FileError with message \"File not found\"");
  // The messages agree here, so the type alone must cause the failure.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(ThrowFileError("x"), MaskError, "x"),
                          "Actual: it throws tv::FileError with message \"x\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG((void)0, FileError, "x"), "Actual: it throws nothing");
  // An int reaches the catch-all branch, which has no message to show.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(throw 1, FileError, "x"),
                          "Actual: it throws something that is not a std::exception");
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(ThrowFileError("x"), FileError, "y") << "row 3", "row 3");
}

// what() stops at a NUL byte; the check compares the whole message and shows
// the byte, so messages that print alike still fail and say where.
TEST(ExpectThrowMsg, ComparesAndShowsBytesPastANul) {
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(ThrowFileError(std::string("a\0b", 3)), FileError, std::string("a\0c", 3)),
                          "with message \"a\\0c\"\n  Actual: it throws tv::FileError with message \"a\\0b\"");
  // A comparison that stopped at the NUL would take both messages for "a" and pass.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(ThrowFileError(std::string("a\0b", 3)), FileError, "a"), "\"a\\0b\"");
  // Control bytes without a short escape of their own come out in hex: the escape byte as \x1b,
  // the carriage return as \x0d. Printed raw, this message could clear the terminal.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(ThrowFileError("\x1b[2J\r"), FileError, ""), "\"\\x1b[2J\\x0d\"");
}

TEST(ExpectThrowMsg, OtherExceptionsCompareWhat) {
  // Same type, other message: a standard exception has no Message(), so what() must tell "a" from
  // "b".
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(throw std::runtime_error("a"), std::runtime_error, "b"),
                          "Actual: it throws std::runtime_error with message \"a\"");
}

TEST(Files, ListFolderIsSortedAndReadFileKeepsEveryByte) {
  test::TempDir dir;
  // Four bytes with a NUL and a final line feed, to show that neither cuts the file short on its
  // way out and back.
  dir.Write("b", std::string("x\0y\n", 4));
  dir.Write("a", "");
  // Makes the missing parent C as well. The listing below shows C but not d, since it does not go
  // into subfolders.
  dir.MakeDir("C/d");
  // Sorted by byte value, the capital C (0x43) comes before a (0x61), whatever order the entries
  // were made in.
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_EQ(test::ReadFile(dir.Path() + "b"), std::string("x\0y\n", 4));
  EXPECT_EQ(test::ReadFile(dir.Path() + "missing"), "");
  // A missing folder throws, while the missing file above reads as empty.
  EXPECT_THROW(test::ListFolder(dir.Path() + "missing"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tv
