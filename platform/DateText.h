// Date values (days since 30 December 1899, the whole part being the day) and
// their text in the user's short date format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

using DateValue = double;

// 0 for 30 December 1899; nullopt when the year is outside 1..9999 or the
// month or day does not exist.
std::optional<DateValue> MakeDate(int year, int month, int day);
struct CalendarDate {
  int Year, Month, Day;
};
// The calendar day of the date's whole part.
CalendarDate CalendarDateOf(DateValue date);

// One short date format that both writes and reads a date: the locale's own,
// with a two-digit year widened to four digits so a date survives the round trip.
struct DateFormat {
  enum class Kind { Day, Month, Year, Literal };
  struct Item {
    Kind kind;
    std::string literal;  // Literal only
  };
  std::vector<Item> items;
  std::string Pattern() const;  // strftime form, e.g. "%m/%d/%Y"
};

// Built from a strftime date format such as nl_langinfo(D_FMT) gives.
DateFormat DateFormatFromLocalePattern(std::string_view pattern);
// The user's short date format, from the locale set by setlocale(LC_ALL, "").
const DateFormat& ShortDateFormat();

std::string FormatDate(const DateFormat& format, DateValue date);
std::optional<DateValue> ParseDate(const DateFormat& format, std::string_view text);

// The date text of a date, and a date text read back, in ShortDateFormat().
std::string ShortDateText(DateValue date);
std::optional<DateValue> ParseShortDate(std::string_view text);

}  // namespace tv
