#include "cli/HistoryCommand.h"

#include <cinttypes>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
  return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// The saved date 0 is no date: null.
std::string SavedJson(const SavedValues& v) {
  static const DateFormat iso = DateFormatFromLocalePattern("%Y-%m-%d");
  const std::string date = v.Date == 0 ? std::string("null") : "\"" + FormatDate(iso, v.Date) + "\"";
  return "{\"date\":" + date + FormatText(",\"count\":%" PRId64 "}", v.Count);
}

std::string Json(const DayHits& days, const SavedHistory& h) {
  std::string json = "{" + DaysJsonMembers(days) + ",\"adjustments\":[";
  for (size_t i = 0; i < h.Adjustments.size(); ++i)
    json += (i ? ",{\"at\":" : "{\"at\":") + JsonText(h.Adjustments[i].At) +
            FormatText(",\"hits\":%" PRId64 "}", h.Adjustments[i].Hits);
  return json + "],\"saved\":" + SavedJson(h.Saved) + "}\n";
}

}  // namespace

int PrintHistory(const TallyService& tally, const CliOptions& options, ShownStream& out, ShownStream& messages) {
  try {
    const SavedHistory h = tally.History();
    const DayHits days = DaysIn(h.Days, RangeOf(options));
    const Period period = options.By.value_or(Period::Day);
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
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    messages.WriteLine("tallyvane-count: " + ErrorReportText(FailureMessage(e)));
    return 1;
  }
  return 0;
}

}  // namespace tv
