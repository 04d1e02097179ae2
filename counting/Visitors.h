// The visitors of a run with the once-a-day rule: a visitor is a client and a
// user agent, kept per day as a 64-bit hash. Two visitors of one day share a
// key with odds of about n*n / 2^65 for n visitors that day: one in 37
// million for a million visitors a day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The visitors of some days: a set of keys per day. Copies are deep. Memory:
// about 9 to 18 bytes a visitor (an open hash set that at most doubles when
// it grows), so bounded by the visitors the days hold, not by the lines.
class VisitorSet {
 public:
  VisitorSet();
  ~VisitorSet();
  VisitorSet(const VisitorSet& other);
  VisitorSet& operator=(const VisitorSet& other);
  VisitorSet(VisitorSet&& other) noexcept;
  VisitorSet& operator=(VisitorSet&& other) noexcept;

  // False when the visitor was there already.
  bool Insert(DayNumber day, uint64_t hash);
  bool Contains(DayNumber day, uint64_t hash) const;
  bool Erase(DayNumber day, uint64_t hash);
  bool Empty() const;
  size_t Size() const;
  void Clear();
  // Every visitor, days in no order.
  void ForEach(const std::function<void(DayNumber, uint64_t)>& f) const;
  // Whether the set holds any visitor of that day.
  bool HasDay(DayNumber day) const;

 private:
  struct Days;
  std::unique_ptr<Days> days_;  // null while empty
};

// A run's visitors so far, in the order of its files: those counted by the
// files before, and those saved before for every day the run has met, each
// day's saved keys looked up once, when the day first turns up.
class RunVisitors {
 public:
  explicit RunVisitors(std::unique_ptr<SavedVisitors> saved);
  // The next file's visitors: each one counted before in the run or saved
  // before is a repeat; the others count from now on. Returns the repeats per
  // day.
  DayHits TakeFile(const VisitorSet& file);
  // The visitors the run counted that were not saved before, ordered.
  std::vector<VisitorKey> NewVisitors() const;

 private:
  std::unique_ptr<SavedVisitors> saved_;
  VisitorSet savedKeys_;           // the saved keys of the days met so far
  VisitorSet newKeys_;             // the run's own
  std::vector<DayNumber> loaded_;  // the days whose saved keys were looked up, sorted
};

}  // namespace tv
