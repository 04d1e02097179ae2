/*
 * Writes times as fixed-width UTC text, so for four-digit years sorting the texts also sorts the
 * times.
 */
#include "state/History.h"

#include <ctime>

#include "platform/Text.h"

namespace tv {

std::string UtcTimeText(int64_t secondsSince1970) {
  const auto t = static_cast<time_t>(secondsSince1970);
  struct tm utc {};
  // gmtime_r fails when the year does not fit its int field; the epoch stands in then.
  if (!gmtime_r(&t, &utc)) return "1970-01-01T00:00:00Z";
  return FormatText("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                    utc.tm_min, utc.tm_sec);
}

std::string UtcNowText() { return UtcTimeText(static_cast<int64_t>(std::time(nullptr))); }

}  // namespace tv
