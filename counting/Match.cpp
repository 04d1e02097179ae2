/*
 * Decides hits by plain substring search over upper-cased text, and turns a record's bracketed
 * stamp into a date, 0 standing for none.
 */
#include "counting/Match.h"

#include <algorithm>
#include <array>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

MatchTerms MakeTerms(std::string_view edit1, std::string_view edit2) {
  return {std::string(TrimBlanks(AsciiUpperText(edit1))), std::string(TrimBlanks(AsciiUpperText(edit2))), std::nullopt,
          nullptr};
}

bool ContainsTerm(std::string_view term, std::string_view line) {
  return term.empty() || line.find(term) != std::string_view::npos;
}

// Looks at the two terms only; Days and Rules are left to the caller.
bool IsHit(const MatchTerms& terms, std::string_view upperLine) {
  return ContainsTerm(terms.Term1, upperLine) && ContainsTerm(terms.Term2, upperLine);
}

namespace {

// Up to `count` characters of s from position `start`, counted from 1 as the
// stamp's fields are; fewer near its end.
std::string_view Chars(std::string_view s, size_t start, size_t count) {
  // substr throws when it starts past the end, so a short stamp yields an empty field instead.
  if (start > s.size()) return {};
  return s.substr(start - 1, count);
}

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

DateValue ExtractLogDate(std::string_view line) {
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return 0;
  // For "[10/OCT/2023:13:55:36]" this is "10/OCT/2023": day 10, month index 9 plus 1, year 2023.
  const std::string_view stamp = line.substr(open + 1, 11);
  const std::string mon = AsciiUpperText(Chars(stamp, 4, 3));
  const auto it = std::find(kMonths.begin(), kMonths.end(), mon);
  // Tested before the numbers are parsed, so "[ERROR] x", with "OR]" in the month's place, gives 0
  // instead of throwing.
  if (it == kMonths.end()) return 0;
  const int month = int(it - kMonths.begin()) + 1;
  const int year = ParseInt32OrThrow(Chars(stamp, 8, 4));
  const int day = ParseInt32OrThrow(Chars(stamp, 1, 2));
  return MakeDate(year, month, day).value_or(0);
}

}  // namespace tv
