/*
 * Pins day numbers and their short text form in both directions. A date counts days from
 * 1899-12-30, negative before it, and making or parsing one gives an empty result where there is
 * no such date. A locale's pattern is first turned into a numeric format, which both writes and
 * reads the text, so several tests feed what was written back to the parser.
 */
#include "platform/DateText.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(DateValue, CountsDaysFromTheZeroDate) {
  EXPECT_EQ(MakeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(MakeDate(1899, 12, 31), 1.0);
  EXPECT_EQ(MakeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(MakeDate(2000, 10, 10), 36809.0);
  EXPECT_EQ(MakeDate(2009, 7, 24), 40018.0);
  // The two ends of the range, years 1 and 9999; years 0 and 10000 are refused below.
  EXPECT_EQ(MakeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(MakeDate(9999, 12, 31), 2958465.0);
  EXPECT_TRUE(MakeDate(2000, 2, 29));
  EXPECT_TRUE(MakeDate(2004, 2, 29));
  // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
  EXPECT_FALSE(MakeDate(1900, 2, 29));
  EXPECT_FALSE(MakeDate(2009, 4, 31));
  EXPECT_FALSE(MakeDate(0, 1, 1));
  EXPECT_FALSE(MakeDate(10000, 1, 1));
  EXPECT_FALSE(MakeDate(2009, 1, 0));
  EXPECT_FALSE(MakeDate(2009, 1, -1));
  const CalendarDate d = CalendarDateOf(36809.0);
  EXPECT_EQ(d.Year, 2000);
  EXPECT_EQ(d.Month, 10);
  EXPECT_EQ(d.Day, 10);
}

struct FormatCase {
  const char* localePattern;
  const char* pattern;
  // Used both ways: the text that day 0 must give, and input that must read back as 0.
  const char* zeroDateText;
};

TEST(ShortDateFormat, WidensTwoDigitYearsAndKeepsTheLocaleOrder) {
  const FormatCase cases[] = {
      {"%m/%d/%y", "%m/%d/%Y", "12/30/1899"},  // C
      {"%d/%m/%y", "%d/%m/%Y", "30/12/1899"},  // en_GB
      {"%d.%m.%Y", "%d.%m.%Y", "30.12.1899"},  // de_DE
      {"%Y-%m-%d", "%Y-%m-%d", "1899-12-30"},  // sv_SE
      {"%F", "%Y-%m-%d", "1899-12-30"},
      {"%D", "%m/%d/%Y", "12/30/1899"},
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5",
       "1899\xe5\xb9\xb4"
       "12\xe6\x9c\x88"
       "30\xe6\x97\xa5"},
      {"%e/%m/%Y", "%d/%m/%Y", "30/12/1899"},
      {"%d %b %Y", "%m/%d/%Y", "12/30/1899"},  // month names cannot be read back numerically
      {"%d/%m", "%m/%d/%Y", "12/30/1899"},     // no year
  };
  for (const auto& c : cases) {
    const DateFormat f = DateFormatFromLocalePattern(c.localePattern);
    EXPECT_EQ(f.Pattern(), c.pattern) << c.localePattern;
    EXPECT_EQ(FormatDate(f, 0), c.zeroDateText) << c.localePattern;
    EXPECT_EQ(ParseDate(f, c.zeroDateText), 0.0) << c.localePattern;
  }
}

TEST(ShortDateFormat, CLocaleIsZeroPaddedMonthDayYear) {
  // The tests run under LC_ALL=C without calling setlocale: the C locale.
  EXPECT_EQ(ShortDateFormat().Pattern(), "%m/%d/%Y");
  EXPECT_EQ(ShortDateText(0), "12/30/1899");
  EXPECT_EQ(ShortDateText(36809), "10/10/2000");
  EXPECT_EQ(ShortDateText(-693593), "01/01/0001");
  // The fraction is the time of day, about 22:08, and is dropped; rounding would give 07/25/2009.
  EXPECT_EQ(ShortDateText(40018.9228), "07/24/2009");
}

TEST(ShortDateFormat, EveryPickerDateSurvivesTheRoundTrip) {
  const DateFormat formats[] = {DateFormatFromLocalePattern("%m/%d/%y"), DateFormatFromLocalePattern("%d.%m.%Y"),
                                DateFormatFromLocalePattern("%Y-%m-%d")};
  const double first = *MakeDate(1752, 9, 14), last = *MakeDate(9999, 12, 31);
  // Whole days are exact in a double, so adding 1 never drifts. The assertion ends the test at the
  // first mismatch instead of reporting up to millions.
  for (const auto& f : formats)
    for (double d = first; d <= last; d += 1) ASSERT_EQ(ParseDate(f, FormatDate(f, d)), d) << FormatDate(f, d);
}

TEST(ShortDateFormat, ReadsLenientlyButRefusesWhatIsNoDate) {
  const DateFormat f = DateFormatFromLocalePattern("%m/%d/%y");
  EXPECT_EQ(ParseDate(f, "7/4/2009"), MakeDate(2009, 7, 4));
  EXPECT_EQ(ParseDate(f, " 07/04/2009 "), MakeDate(2009, 7, 4));
  // Two digits mean the year 99, not 1999, so text written with a short year would not read back.
  EXPECT_EQ(ParseDate(f, "12/30/99"), MakeDate(99, 12, 30));
  for (const char* bad :
       {"", "30/12/1899", "12-30-1899", "12/30/18999", "12/30", "a/b/c", "02/30/2009", "12/30/1899x", "00/10/2000"})
    EXPECT_FALSE(ParseDate(f, bad)) << bad;
  // Day and month swapped still converts, to another date.
  EXPECT_EQ(ParseDate(DateFormatFromLocalePattern("%d/%m/%Y"), "07/04/2009"), MakeDate(2009, 4, 7));
}

}  // namespace
}  // namespace tv
