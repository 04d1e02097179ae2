/*
 * Turns a locale's strftime date pattern into a list of fields and literals, then walks that list
 * both to write a date and to read one back. Sharing the list is what makes text written for a day
 * in years 1 to 9999 parse to the same day. A list built from a pattern holds exactly one day, one
 * month and one year; a pattern that does not give this is replaced by month/day/year. Calendar
 * arithmetic is done as a day count from a fixed zero date.
 */
#include "platform/DateText.h"

#include <langinfo.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tv {

namespace {

using namespace std::chrono;

// Day 0 of the count; earlier dates come out negative.
constexpr sys_days kZeroDate = sys_days{year{1899} / December / 30};

}  // namespace

std::optional<DateValue> MakeDate(int y, int m, int d) {
  // The range check comes before the casts below, where a negative month or day would wrap to a
  // large unsigned number.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const year_month_day ymd{year{y}, month{unsigned(m)}, day{unsigned(d)}};
  // Catches days the month lacks, such as 30 February or 29 February 2023.
  if (!ymd.ok()) return std::nullopt;
  // 1 January 1900 gives 2, and 29 December 1899 gives -1.
  return DateValue((sys_days{ymd} - kZeroDate).count());
}

CalendarDate CalendarDateOf(DateValue date) {
  // Cuts toward zero, so the fraction never moves the day on either side of zero: 2.75 is day 2,
  // and -1.25 is day -1, not -2.
  const auto days = static_cast<long>(std::trunc(date));
  const year_month_day ymd{kZeroDate + std::chrono::days{days}};
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

std::string DateFormat::Pattern() const {
  std::string out;
  for (const Item& it : items) {
    switch (it.kind) {
      case Kind::Day: out += "%d"; break;
      case Kind::Month: out += "%m"; break;
      case Kind::Year: out += "%Y"; break;
      case Kind::Literal:
        for (char c : it.literal) {
          // A percent sign is doubled so that strftime prints it instead of reading it as the
          // start of a field.
          if (c == '%') out += '%';
          out += c;
        }
        break;
    }
  }
  return out;
}

namespace {

void AddLiteral(DateFormat& f, std::string_view text) {
  if (text.empty()) return;
  // Text next to a literal joins it, so a separator of several characters is one item and
  // ParseDate trims blanks at its outer ends only.
  if (!f.items.empty() && f.items.back().kind == DateFormat::Kind::Literal)
    f.items.back().literal += text;
  else
    f.items.push_back({DateFormat::Kind::Literal, std::string(text)});
}

// A missing field would leave ParseDate with a zero, and a repeated one could hold two different
// values, so each must occur exactly once.
bool Complete(const DateFormat& f) {
  int day = 0, month = 0, yr = 0;
  for (const auto& it : f.items) {
    day += it.kind == DateFormat::Kind::Day;
    month += it.kind == DateFormat::Kind::Month;
    yr += it.kind == DateFormat::Kind::Year;
  }
  return day == 1 && month == 1 && yr == 1;
}

// This pattern is complete and has no unknown field, so the call back into the builder cannot
// recurse again.
DateFormat FallbackFormat() { return DateFormatFromLocalePattern("%m/%d/%Y"); }

}  // namespace

DateFormat DateFormatFromLocalePattern(std::string_view p) {
  DateFormat f;
  using K = DateFormat::Kind;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      AddLiteral(f, p.substr(i, 1));
      continue;
    }
    // A lone percent sign at the end of the pattern is dropped.
    if (++i >= p.size()) break;
    // glibc flags and field widths ("%-d", "%0e", "%4Y", the E and O modifiers) change
    // only padding or numerals; the field itself is what counts here.
    while (i < p.size() && (p[i] == '-' || p[i] == '_' || p[i] == '0' || p[i] == '^' || p[i] == '#' ||
                            (p[i] >= '1' && p[i] <= '9') || p[i] == 'E' || p[i] == 'O'))
      ++i;
    if (i >= p.size()) break;
    switch (p[i]) {
      case 'd':
      case 'e': f.items.push_back({K::Day, {}}); break;
      case 'm': f.items.push_back({K::Month, {}}); break;
      // Two-digit and four-digit years become the same item, which FormatDate writes with four
      // digits.
      case 'y':
      case 'Y':
      case 'G':
      case 'g': f.items.push_back({K::Year, {}}); break;
      // The combined forms are expanded by the builder itself; their patterns are complete, so the
      // fallback never replaces them here.
      case 'D': {
        DateFormat sub = DateFormatFromLocalePattern("%m/%d/%y");
        for (auto& it : sub.items) f.items.push_back(it);
        break;
      }
      case 'F': {
        DateFormat sub = DateFormatFromLocalePattern("%Y-%m-%d");
        for (auto& it : sub.items) f.items.push_back(it);
        break;
      }
      case '%': AddLiteral(f, "%"); break;
      case 'n': AddLiteral(f, "\n"); break;
      case 't': AddLiteral(f, "\t"); break;
      default:
        // Month names, weekdays, eras: not a numeric short date we can read back.
        return FallbackFormat();
    }
  }
  if (!Complete(f)) return FallbackFormat();
  return f;
}

const DateFormat& ShortDateFormat() {
  // Built at the first call and kept, so the locale must be set before then; a later setlocale
  // does not change it.
  static const DateFormat format = DateFormatFromLocalePattern(nl_langinfo(D_FMT));
  return format;
}

std::string FormatDate(const DateFormat& format, DateValue date) {
  const CalendarDate d = CalendarDateOf(date);
  std::string out;
  char buf[16];
  for (const auto& it : format.items) {
    switch (it.kind) {
      case DateFormat::Kind::Day:
        std::snprintf(buf, sizeof buf, "%02d", d.Day);
        out += buf;
        break;
      case DateFormat::Kind::Month:
        std::snprintf(buf, sizeof buf, "%02d", d.Month);
        out += buf;
        break;
      case DateFormat::Kind::Year:
        std::snprintf(buf, sizeof buf, "%04d", d.Year);
        out += buf;
        break;
      case DateFormat::Kind::Literal: out += it.literal; break;
    }
  }
  return out;
}

std::optional<DateValue> ParseDate(const DateFormat& format, std::string_view text) {
  // Blanks around the text and around each number are allowed; the numbers must be
  // there in the format's order, separated by its literals.
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  int day = 0, month = 0, yr = 0;
  for (const auto& it : format.items) {
    if (it.kind == DateFormat::Kind::Literal) {
      // A literal of blanks alone becomes empty here and then matches anything, so only skipBlanks
      // acts for it.
      std::string_view lit = it.literal;
      // A literal blank in the format matches any run of blanks, also none.
      while (!lit.empty() && lit.front() == ' ') lit.remove_prefix(1);
      while (!lit.empty() && lit.back() == ' ') lit.remove_suffix(1);
      skipBlanks();
      // The index never passes the end of the text, so substr cannot throw; a text that is too
      // short just compares unequal.
      if (text.substr(i, lit.size()) != lit) return std::nullopt;
      i += lit.size();
      continue;
    }
    skipBlanks();
    // The digit limit lets fields stand without separators: with day, month, year and no literals,
    // 31122024 splits into 31, 12 and 2024. Fewer digits are accepted too.
    const size_t maxDigits = it.kind == DateFormat::Kind::Year ? 4 : 2;
    size_t n = 0;
    int value = 0;
    while (i < text.size() && n < maxDigits && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++n;
    }
    if (n == 0) return std::nullopt;
    if (it.kind == DateFormat::Kind::Day) day = value;
    if (it.kind == DateFormat::Kind::Month) month = value;
    if (it.kind == DateFormat::Kind::Year) yr = value;
  }
  skipBlanks();
  // Anything left over fails the whole text, such as a fifth digit after the year.
  if (i != text.size()) return std::nullopt;
  // The fields were read as bare numbers; whether they form a real date is decided here.
  return MakeDate(yr, month, day);
}

std::string ShortDateText(DateValue date) { return FormatDate(ShortDateFormat(), date); }

std::optional<DateValue> ParseShortDate(std::string_view text) { return ParseDate(ShortDateFormat(), text); }

}  // namespace tv
