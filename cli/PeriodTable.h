// The hits per period as the command line writes them: a table of lines, CSV
// rows, or the "days" and "undated" members of a JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "counting/DayHits.h"

namespace tv {

// One line per period with hits, oldest first ("2026-12-24          12"), and
// "undated" last when there are any.
std::vector<std::string> PeriodTableLines(const DayHits& hits, Period period);
// The CSV rows of the table: PeriodCsv (counting/DayHits.h), shared with the window.
// "days":[{"date":"YYYY-MM-DD","hits":N},...],"undated":N
std::string DaysJsonMembers(const DayHits& hits);
// Only the days of the range, and no undated ones; unchanged without one.
DayHits DaysIn(const DayHits& hits, const std::optional<DayRange>& range);

}  // namespace tv
