#include "counting/DayHits.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "platform/Text.h"

namespace tv {

void DayHits::Find(DayNumber day) {
  lastDay_ = day;
  hasLast_ = true;
  lastPending_ = false;
  if (days_.empty() || day > days_.back().Day) {
    days_.push_back({day, 0});
    last_ = days_.size() - 1;
    return;
  }
  // Among the last days (a log a little out of order, two logs of the same
  // days put together): found where it is. Anywhere else it waits in
  // pending_, without a search of all the days, which would cost a cache miss
  // per step in a log whose days come in no order.
  const auto tail = days_.end() - std::min<ptrdiff_t>(ssize(days_), kTail);
  if (day >= tail->Day) {
    const auto it = std::lower_bound(tail, days_.end(), day, [](const DayCount& c, DayNumber d) { return c.Day < d; });
    if (it != days_.end() && it->Day == day) {
      last_ = static_cast<size_t>(it - days_.begin());
      return;
    }
  }
  if (SettleDue()) {
    Settle();
    Find(day);  // settled, so it goes to days_ or an empty pending_
    return;
  }
  pending_.push_back({day, 0});
  last_ = pending_.size() - 1;
  lastPending_ = true;
}

void DayHits::Settle() const {
  if (pending_.empty()) return;
  std::sort(pending_.begin(), pending_.end(), [](const DayCount& a, const DayCount& b) { return a.Day < b.Day; });
  std::vector<DayCount> merged;
  merged.reserve(days_.size() + pending_.size());
  auto a = days_.cbegin();
  auto b = pending_.cbegin();
  while (a != days_.cend() || b != pending_.cend()) {
    DayCount next;
    if (b == pending_.cend() || (a != days_.cend() && a->Day < b->Day)) {
      merged.push_back(*a++);
      continue;
    }
    next = *b++;
    while (b != pending_.cend() && b->Day == next.Day) next.Hits += (b++)->Hits;
    if (a != days_.cend() && a->Day == next.Day) next.Hits += (a++)->Hits;
    if (next.Hits != 0) merged.push_back(next);
  }
  days_ = std::move(merged);
  pending_.clear();
  hasLast_ = false;
}

void DayHits::AddDay(DayNumber day, int64_t hits) {
  if (hits == 0) return;
  if (day != lastDay_ || !hasLast_) Find(day);
  Slot().Hits += hits;
}

void DayHits::Combine(const DayHits& other, int64_t sign) {
  other.Settle();
  undated_ += sign * other.undated_;
  hasLast_ = false;
  if (other.days_.empty()) return;
  // The usual case, pieces of a log in order: the other's days come after.
  if (sign > 0 && pending_.empty() && (days_.empty() || other.days_.front().Day > days_.back().Day)) {
    days_.insert(days_.end(), other.days_.begin(), other.days_.end());
    return;
  }
  // Else they wait to be sorted in with the rest, so that folding many
  // parts costs n log n, not a merge of everything per part.
  for (const DayCount& d : other.days_) pending_.push_back({d.Day, sign * d.Hits});
  if (SettleDue()) Settle();
}

namespace {

// A sum past the largest count (or below the smallest) stays there, so that a
// history edited to absurd numbers still shows rather than wraps.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

int64_t DayHits::Total() const {
  int64_t total = undated_;
  for (const DayCount& d : Days()) total = SaturatingAdd(total, d.Hits);
  return total;
}

std::optional<DayNumber> ParseIsoDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const size_t i : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)),
            day = std::stoi(text.substr(8, 2));
  const std::optional<DateValue> date = MakeDate(year, month, day);
  if (!date) return std::nullopt;
  return static_cast<DayNumber>(*date);
}

std::string IsoDayText(DayNumber day) {
  const CalendarDate d = CalendarDateOf(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  return buf;
}

std::optional<Period> ParsePeriod(const std::string& text) {
  if (text == "day") return Period::Day;
  if (text == "month") return Period::Month;
  if (text == "year") return Period::Year;
  return std::nullopt;
}

DayNumber PeriodStart(DayNumber day, Period period) {
  if (period == Period::Day) return day;
  const CalendarDate d = CalendarDateOf(day);
  return static_cast<DayNumber>(*MakeDate(d.Year, period == Period::Month ? d.Month : 1, 1));
}

DayNumber NextPeriodStart(DayNumber day, Period period) {
  if (period == Period::Day) return day + 1;
  const CalendarDate d = CalendarDateOf(day);
  int year = d.Year, month = period == Period::Month ? d.Month + 1 : 13;
  if (month > 12) {
    month = 1;
    ++year;
  }
  // Past the last day a date can have: the day after the period.
  if (const std::optional<DateValue> next = MakeDate(year, month, 1)) return static_cast<DayNumber>(*next);
  return static_cast<DayNumber>(*MakeDate(9999, 12, 31)) + 1;
}

std::string PeriodLabel(DayNumber day, Period period) {
  const std::string iso = IsoDayText(day);
  switch (period) {
    case Period::Day: return iso;
    case Period::Month: return iso.substr(0, 7);
    case Period::Year: return iso.substr(0, 4);
  }
  return iso;
}

std::vector<PeriodCount> HitsPerPeriod(const DayHits& hits, Period period) {
  std::vector<PeriodCount> out;
  for (const DayCount& d : hits.Days()) {
    const DayNumber start = PeriodStart(d.Day, period);
    if (out.empty() || out.back().First != start) out.push_back({PeriodLabel(start, period), start, 0});
    out.back().Hits = SaturatingAdd(out.back().Hits, d.Hits);
  }
  return out;
}

std::string PeriodCsv(const DayHits& hits, Period period) {
  std::string csv = "period,hits\n";
  for (const PeriodCount& p : HitsPerPeriod(hits, period))
    csv += FormatText("%s,%" PRId64 "\n", p.Label.c_str(), p.Hits);
  if (hits.Undated() != 0) csv += FormatText("undated,%" PRId64 "\n", hits.Undated());
  return csv;
}

}  // namespace tv
