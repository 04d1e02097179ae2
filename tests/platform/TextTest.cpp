/*
 * Pins the text helpers: strict integer reading, the wording of error reports, and ASCII folding,
 * trimming and formatting. The integer readers share one set of rules, with an empty result for
 * refused text and a throwing form that quotes it. Several cases carry NUL or non-ASCII bytes,
 * because texts are handled by length and byte, not as C strings.
 */
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

namespace tv {
namespace {

struct IntCase {
  const char* text;
  // Empty when the text must be refused.
  std::optional<int32_t> value;
};

TEST(TextToInteger, ReadsDecimalAndHexOrFails) {
  // Hex is read as a 32-bit pattern and a minus then negates it with wrapping: 0xFFFFFFFF is -1,
  // so -$FFFFFFFF is 1, and -$80000000 stays INT32_MIN. Leading spaces are skipped, but a leading
  // tab or a trailing space is refused.
  const IntCase cases[] = {
      // clang-format off
      {"0", 0}, {"42", 42}, {"+5", 5}, {"-5", -5}, {"   7", 7}, {"007", 7},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"00000000002147483647", 2147483647},
      {"$10", 16}, {"x10", 16}, {"X1f", 31}, {"0x10", 16}, {"0XfF", 255}, {"$7D0", 2000},
      {"0xFFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"-0x10", -16}, {"-$FFFFFFFF", 1},
      {"0x000000000010", 16}, {"-$80000000", INT32_MIN},
      // Failures.
      {"", std::nullopt}, {"   ", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt},
      {"5 ", std::nullopt}, {"\t5", std::nullopt}, {"1.5", std::nullopt}, {"0x", std::nullopt},
      {"$", std::nullopt}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
      {"0x100000000", std::nullopt}, {"--5", std::nullopt}, {"- 5", std::nullopt}, {"12a", std::nullopt},
      {"0x1g", std::nullopt}, {"00x10", std::nullopt}, {" X", std::nullopt}, {"00:1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << "text '" << c.text << "'";
}

TEST(TextToInteger, FailureNamesTheText) {
  EXPECT_THROW_MSG(ParseInt32OrThrow(" X"), ConversionError, "' X' is not a valid integer value");
  // The length of 2 keeps the NUL in the text; a reader stopping there would accept it as 1.
  EXPECT_THROW(ParseInt32OrThrow(std::string("1\0", 2)), ConversionError);
}

TEST(TextToInteger, SixtyFourBitDecimalKeepsHexAsThirtyTwoBitPattern) {
  EXPECT_EQ(ParseInt64("2147483648"), 2147483648LL);
  EXPECT_EQ(ParseInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::nullopt);
  // This is 2 to the power 64, which would wrap to 0 if overflow went unnoticed.
  EXPECT_EQ(ParseInt64("18446744073709551616"), std::nullopt);
  // Not 4294967295: hex keeps its 32-bit meaning here, so a ninth significant digit is refused.
  EXPECT_EQ(ParseInt64("0xFFFFFFFF"), -1);
  EXPECT_EQ(ParseInt64("0x100000000"), std::nullopt);
  EXPECT_EQ(ParseInt64("0x10"), 16);
  EXPECT_EQ(ParseInt64(""), std::nullopt);
}

TEST(ErrorReport, AddsFullStopOnlyAfterCharactersAboveIt) {
  EXPECT_EQ(ErrorReportText("File not found"), "File not found.");
  EXPECT_EQ(ErrorReportText("'x[' is an invalid mask at (3)"), "'x[' is an invalid mask at (3)");
  EXPECT_EQ(ErrorReportText("'' is not a valid integer value"), "'' is not a valid integer value.");
  EXPECT_EQ(ErrorReportText("ends with a dot."), "ends with a dot.");
  EXPECT_EQ(ErrorReportText("Unable to write to /x/Tallyvane.ini"), "Unable to write to /x/Tallyvane.ini.");
  EXPECT_EQ(ErrorReportText("I/O error 40"), "I/O error 40.");
  EXPECT_EQ(ErrorReportText("dash-"), "dash-");
  EXPECT_EQ(ErrorReportText(""), "");
  // The last byte, 0xA9, must be compared as unsigned; as a signed char it would be negative, fall
  // below the full stop and get none.
  EXPECT_EQ(ErrorReportText("caf\xc3\xa9"), "caf\xc3\xa9.");
}

TEST(ErrorReport, FailureMessageIsTheWholeTextOfAnyFailure) {
  // The length of 33 includes the NUL; a message taken through a C string would end after '2.
  EXPECT_EQ(FailureMessage(ConversionError(std::string("'2\0' is not a valid integer value", 33))),
            std::string("'2\0' is not a valid integer value", 33));
  EXPECT_EQ(FailureMessage(std::bad_alloc()), "Out of memory");
  EXPECT_EQ(FailureMessage(std::runtime_error("other")), "other");
}

TEST(Text, FoldsAsciiOnlyAndTrimsControlBytes) {
  EXPECT_EQ(AsciiUpperText("get /Index\xe9\xc3\xa9z"), "GET /INDEX\xe9\xc3\xa9Z");
  EXPECT_EQ(TrimBlanks(" \t\x01get /index \r\n\x1f"), "get /index");
  EXPECT_EQ(TrimBlanks("   "), "");
  // 62 columns, a space and 4 columns make 67; widths are minimums, so the six digits below are
  // not cut.
  EXPECT_EQ(FormatText("%62s %4d", "a", 5).size(), 67u);
  EXPECT_EQ(FormatText("%4d", 123456), "123456");
}

}  // namespace
}  // namespace tv
