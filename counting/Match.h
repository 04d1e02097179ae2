// Deciding hits and reading a record's date from its bracketed time stamp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "counting/DayHits.h"
#include "counting/HitRules.h"
#include "platform/DateText.h"

namespace tv {

// The match texts as the run uses them: upper-cased, then trimmed.
// With Days, a hit counts only when its date lies in that range; with Rules,
// only when it passes them.
struct MatchTerms {
  std::string Term1, Term2;
  std::optional<DayRange> Days;
  std::shared_ptr<const RuleSet> Rules;  // null when no rule is on
};
MatchTerms MakeTerms(std::string_view edit1, std::string_view edit2);

// True when the term is empty or occurs in the (upper-cased) line.
bool ContainsTerm(std::string_view term, std::string_view line);
bool IsHit(const MatchTerms& terms, std::string_view upperLine);

// The date of the upper-cased line's first bracketed stamp, or 0. Throws
// ConversionError when a stamp with a month has a year or day that is no integer.
DateValue ExtractLogDate(std::string_view upperLine);

}  // namespace tv
