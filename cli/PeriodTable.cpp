/*
 * Formats the hits per day as table lines or JSON members and cuts them down to a range of days;
 * the functions share no state and leave their input unchanged.
 */
#include "cli/PeriodTable.h"

#include <cinttypes>

#include "platform/Text.h"

namespace tv {

std::vector<std::string> PeriodTableLines(const DayHits& hits, Period period) {
  std::vector<std::string> lines;
  for (const PeriodCount& p : HitsPerPeriod(hits, period))
    lines.push_back(FormatText("%-10s %12" PRId64, p.Label.c_str(), p.Hits));
  if (hits.Undated() != 0) lines.push_back(FormatText("%-10s %12" PRId64, "undated", hits.Undated()));
  return lines;
}

std::string DaysJsonMembers(const DayHits& hits) {
  std::string json = "\"days\":[";
  bool first = true;
  for (const DayCount& d : hits.Days()) {
    json += first ? "" : ",";
    first = false;
    json += FormatText("{\"date\":\"%s\",\"hits\":%" PRId64 "}", IsoDayText(d.Day).c_str(), d.Hits);
  }
  json += FormatText("],\"undated\":%" PRId64, hits.Undated());
  return json;
}

DayHits DaysIn(const DayHits& hits, const std::optional<DayRange>& range) {
  if (!range) return hits;
  DayHits in;
  // First and Last are both inside: a range from day 10 to day 12 keeps 10, 11 and 12.
  for (const DayCount& d : hits.Days())
    if (d.Day >= range->First && d.Day <= range->Last) in.AddDay(d.Day, d.Hits);
  return in;
}

}  // namespace tv
