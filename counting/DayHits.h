// Hits per calendar day, as the logs' own stamps give the day (the server's
// day: no offset is applied), and the hits with no date apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateText.h"

namespace tv {

// A day as a whole date value: days since 30 December 1899.
using DayNumber = int32_t;

struct DayCount {
  DayNumber Day = 0;
  int64_t Hits = 0;
  bool operator==(const DayCount&) const = default;
};

class DayHits {
 public:
  // One hit with the date a record's stamp gave; 0 is undated.
  void Add(DateValue date) {
    if (date == 0) {
      ++undated_;
      return;
    }
    const auto day = static_cast<DayNumber>(date);
    if (day != lastDay_ || !hasLast_) Find(day);
    ++Slot().Hits;
  }
  // `hits` hits with that date; 0 is undated.
  void Add(DateValue date, int64_t hits) {
    if (date == 0)
      undated_ += hits;
    else
      AddDay(static_cast<DayNumber>(date), hits);
  }
  void AddDay(DayNumber day, int64_t hits);
  void AddUndated(int64_t hits) { undated_ += hits; }
  void Merge(const DayHits& other) { Combine(other, 1); }
  // Takes away hits added before: a day left with none is dropped.
  void Subtract(const DayHits& other) { Combine(other, -1); }

  // Oldest first, only days with hits. Like every other member, not to be
  // called from two threads at once: it may first sort in the days added out
  // of order.
  const std::vector<DayCount>& Days() const {
    Settle();
    return days_;
  }
  int64_t Undated() const { return undated_; }
  // Every hit, dated or not (held at the largest count past it).
  int64_t Total() const;
  bool Empty() const { return Days().empty() && undated_ == 0; }
  bool operator==(const DayHits& other) const { return Days() == other.Days() && undated_ == other.undated_; }

 private:
  void Find(DayNumber day);
  // So many days wait that sorting them in costs no more per day than
  // appending them would.
  bool SettleDue() const { return pending_.size() >= std::max<size_t>(1024, days_.size()); }
  static constexpr ptrdiff_t kTail = 16;  // days at the end of days_ that Find searches
  DayCount& Slot() { return lastPending_ ? pending_[last_] : days_[last_]; }
  // Sorts the days added out of order into days_.
  void Settle() const;
  void Combine(const DayHits& other, int64_t sign);
  // days_ is sorted; a day older than its last one and not in it waits in
  // pending_ (unsorted, maybe more than once) until so many have come that
  // sorting them in costs no more per day than appending, so that a log of a
  // million days in any order takes n log n, not n squared.
  mutable std::vector<DayCount> days_;
  mutable std::vector<DayCount> pending_;
  int64_t undated_ = 0;
  // The day of the last Add and its place: logs are mostly in order.
  mutable size_t last_ = 0;
  mutable bool lastPending_ = false;
  mutable bool hasLast_ = false;
  DayNumber lastDay_ = 0;
};

// The days a run counts: both ends inclusive. A run with a range counts no
// undated hit.
struct DayRange {
  DayNumber First = std::numeric_limits<DayNumber>::min();
  DayNumber Last = std::numeric_limits<DayNumber>::max();
  bool Holds(DateValue date) const {
    if (date == 0) return false;
    const auto day = static_cast<DayNumber>(date);
    return day >= First && day <= Last;
  }
};

// "YYYY-MM-DD" to a day; nullopt for any other text or a day that does not exist.
std::optional<DayNumber> ParseIsoDay(const std::string& text);
std::string IsoDayText(DayNumber day);

enum class Period { Day, Month, Year };
// "day", "month" or "year"; nullopt for anything else.
std::optional<Period> ParsePeriod(const std::string& text);

struct PeriodCount {
  std::string Label;    // YYYY-MM-DD, YYYY-MM or YYYY
  DayNumber First = 0;  // the period's first day
  int64_t Hits = 0;
};
// The hits per period, oldest first, only periods with hits; undated apart. A
// period's sum past the largest count is held there.
std::vector<PeriodCount> HitsPerPeriod(const DayHits& hits, Period period);
// "period,hits", a row per period with hits, oldest first, then "undated,N"
// when there are any: the one CSV form of the hits, wherever it is written.
std::string PeriodCsv(const DayHits& hits, Period period);

// The first day of the period holding day, and of the one after it.
DayNumber PeriodStart(DayNumber day, Period period);
DayNumber NextPeriodStart(DayNumber day, Period period);
std::string PeriodLabel(DayNumber day, Period period);

}  // namespace tv
