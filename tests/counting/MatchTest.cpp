#include "counting/Match.h"

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/ExpectThrow.h"

namespace tv {
namespace {

TEST(MatchTerms, AreFoldedThenTrimmed) {
  const MatchTerms t = MakeTerms("  get /index ", "\t\x01");
  EXPECT_EQ(t.Term1, "GET /INDEX");
  EXPECT_EQ(t.Term2, "");
  EXPECT_TRUE(IsHit(t, AsciiUpperText("get /index.htm 200")));
  EXPECT_FALSE(IsHit(t, AsciiUpperText("get  /index.htm 200")));
  EXPECT_TRUE(IsHit(MakeTerms("", ""), ""));
  EXPECT_TRUE(IsHit(MakeTerms("a", "b"), "BA"));
  EXPECT_FALSE(IsHit(MakeTerms("a", "b"), "A"));
  // Only ASCII letters fold: 'É' matches only itself.
  EXPECT_TRUE(IsHit(MakeTerms("\xc3\x89", ""), AsciiUpperText("caf\xc3\x89")));
  EXPECT_FALSE(IsHit(MakeTerms("\xc3\x89", ""), AsciiUpperText("caf\xc3\xa9")));
}

struct DateCase {
  const char* line;
  int y, m, d;  // 0 for no date
};

TEST(ExtractLogDate, ReadsTheFirstBracketedStamp) {
  const DateCase cases[] = {
      // clang-format off
      {"1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\"", 2000, 10, 10},
      {"[ 5/Oct/2000:09:00:00 +0000]", 2000, 10, 5},
      {"[01/JAN/$7D0]", 2000, 1, 1},
      {"[29/FEB/2000:00:00:00]", 2000, 2, 29},
      {"[31/DEC/9999]", 9999, 12, 31},
      {"[01/jan/2009] [02/FEB/2010]", 2009, 1, 1},
      {"[01/JAN/2009]]", 2009, 1, 1},
      // clang-format on
      {"[01/JAN/2009", 0, 0, 0},               // no "]"
      {"x] [01/JAN/2009:00:00:00]", 0, 0, 0},  // "]" before "["
      {"[MOZILLA]", 0, 0, 0},
      {"[5/OCT/2000:10:00:00 +0000]", 0, 0, 0},  // 'CT/' is no month
      // clang-format off
      {"[31/APR/2009:00:00:00]", 0, 0, 0},
      {"[29/FEB/1900:00:00:00]", 0, 0, 0},
      {"[00/JAN/2009]", 0, 0, 0},
      {"[-1/JAN/2009]", 0, 0, 0},
      {"[01/JAN/0000]", 0, 0, 0},
      {"[01/JAN/-001]", 0, 0, 0},
      // clang-format on
      {"[30/DEC/1899]", 0, 0, 0},  // the zero date itself
                                   // clang-format off
      {"no stamp", 0, 0, 0},
      {"[]", 0, 0, 0},
      {"[01/JA]", 0, 0, 0},
                                   // clang-format on
  };
  for (const auto& c : cases) {
    const DateValue expected = c.y ? *MakeDate(c.y, c.m, c.d) : 0;
    EXPECT_EQ(ExtractLogDate(AsciiUpperText(c.line)), expected) << c.line;
  }
  EXPECT_EQ(ExtractLogDate("[01/JAN/1800]"), *MakeDate(1800, 1, 1));  // before the zero date: below 0
  EXPECT_LT(ExtractLogDate("[01/JAN/1800]"), 0);
}

struct BadCase {
  const char* line;
  const char* message;
};

TEST(ExtractLogDate, UnguardedYearAndDayTextsEndTheRun) {
  const BadCase cases[] = {
      // clang-format off
      {"[01/JAN] X", "' X' is not a valid integer value"},
      {"[10/OCT/00:13:55:36]", "'00:1' is not a valid integer value"},
      {"[01/JAN]", "'' is not a valid integer value"},
      {"[AB/JAN/2009]", "'AB' is not a valid integer value"},
      {"[01/JAN/2O09]", "'2O09' is not a valid integer value"},
      {"[1 /JAN/2009]", "'1 ' is not a valid integer value"},
      {"[01/JAN/200]", "'200]' is not a valid integer value"},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_THROW_MSG(ExtractLogDate(c.line), ConversionError, c.message) << c.line;
  // A NUL byte in the year text stays in the message instead of cutting it short.
  EXPECT_THROW_MSG(ExtractLogDate(std::string("[31/APR/2\0\09:00]", 16)), ConversionError,
                   std::string("'2\0\09' is not a valid integer value", 35));
  // The year is converted before the day.
  EXPECT_THROW_MSG(ExtractLogDate("[XX/JAN/YYYY]"), ConversionError, "'YYYY' is not a valid integer value");
}

}  // namespace
}  // namespace tv
