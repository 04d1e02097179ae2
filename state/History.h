// The changes of the saved count that no count run made, and the time text
// they are kept with.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// A change of the saved count made outside a count run: typed by hand, or
// found in a settings file edited outside the program.
struct HistoryAdjustment {
  std::string At;  // when it was made (or found), ISO 8601 in UTC: 2026-12-26T09:30:00Z
  int64_t Hits = 0;
  bool operator==(const HistoryAdjustment&) const = default;
};

// Seconds since 1970-01-01T00:00:00Z as "2026-12-26T09:30:00Z"; whole seconds.
std::string UtcTimeText(int64_t secondsSince1970);
// The time now in that form.
std::string UtcNowText();

}  // namespace tv
