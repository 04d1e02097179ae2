// The visitors of a run with the once-a-day rule: a visitor is a client and a
// user agent, kept per day as a 64-bit hash. Two visitors of one day share a
// key with odds of about n*n / 2^65 for n visitors that day: one in 37
// million for a million visitors a day.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "counting/DayHits.h"

namespace tv {

struct VisitorKey {
  DayNumber Day = 0;
  uint64_t Hash = 0;
  bool operator==(const VisitorKey&) const = default;
  auto operator<=>(const VisitorKey&) const = default;
};

// The key of a visitor: XXH3 (64 bits) of the ASCII-upper-cased client, a
// space, and the ASCII-upper-cased user agent. The keys are saved, so this
// never changes.
uint64_t VisitorHash(std::string_view client, std::string_view userAgent);

// The visitors counted and saved before: the tally database's visitor keys.
class SavedVisitors {
 public:
  virtual ~SavedVisitors() = default;
  // The keys saved for that day, in any order. Throws on a read failure.
  virtual std::vector<uint64_t> DayKeys(DayNumber day) = 0;
};

// No visitor saved yet.
class NoSavedVisitors : public SavedVisitors {
 public:
  std::vector<uint64_t> DayKeys(DayNumber) override { return {}; }
};

}  // namespace tv
