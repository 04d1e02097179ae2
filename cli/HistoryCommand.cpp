/*
 * Reads the saved history once, narrows its days to the requested range and writes the result as a
 * JSON document, as CSV, or as a table followed by the adjustments and the saved values. The range
 * touches only the days; adjustments and saved values come out whole. Reading, formatting and the
 * final check of the output share one try block, so a standard exception at any of these steps
 * becomes a message and a failure status.
 */
#include "cli/HistoryCommand.h"

#include <cinttypes>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/JsonReport.h"
#include "cli/PeriodTable.h"
#include "platform/DateText.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

// The range of --since and --until; none without either.
std::optional<DayRange> RangeOf(const CliOptions& options) {
  if (!options.Since && !options.Until) return std::nullopt;
  DayRange range;
  if (options.Since) range.First = *options.Since;
  if (options.Until) range.Last = *options.Until;
  return range;
}

// A string of printable ASCII only, whatever the ledger holds.
std::string JsonText(const std::string& text) {
  using nlohmann::json;
  // The third argument escapes everything beyond ASCII. The replace handler puts U+FFFD where the
  // bytes are not valid UTF-8; the default handler would throw and lose the whole document.
  return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string Json(const DayHits& days, const SavedHistory& h) {
  std::string json = "{";
  json += DaysJsonMembers(days);
  json += ",\"adjustments\":[";
  for (size_t i = 0; i < h.Adjustments.size(); ++i) {
    json += i ? ",{\"at\":" : "{\"at\":";
    json += JsonText(h.Adjustments[i].At);
    json += FormatText(",\"hits\":%" PRId64 "}", h.Adjustments[i].Hits);
  }
  json += "],\"saved\":";
  json += SavedValuesJson(h.Saved);
  json += "}\n";
  return json;
}

}  // namespace

int PrintHistory(const TallyService& tally, const CliOptions& options, ShownStream& out, ShownStream& messages) {
  try {
    const SavedHistory h = tally.History();
    const DayHits days = DaysIn(h.Days, RangeOf(options));
    const Period period = options.By.value_or(Period::Day);
    // JSON wins when both formats are set, and it lists days whatever period was chosen.
    if (options.Json) {
      out.WriteAsIs(Json(days, h));
    } else if (options.Csv) {
      out.Write(PeriodCsv(days, period));
    } else {
      for (const std::string& line : PeriodTableLines(days, period)) out.WriteLine(line);
      for (const HistoryAdjustment& a : h.Adjustments)
        out.WriteLine(FormatText("adjusted %s %+" PRId64, a.At.c_str(), a.Hits));
      out.WriteLine(FormatText("Saved hit count %" PRId64 ", saved date ", h.Saved.Count) +
                    ShortDateText(h.Saved.Date));
    }
    // This stays inside the try block, before the 0 is returned, so that a failed write can still
    // change the exit status.
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    return ReportFailure(messages, e);
  }
  return 0;
}

}  // namespace tv
