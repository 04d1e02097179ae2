/*
 * Keeps the distinct visitors of each day as 64-bit hashes and finds those counted before.
 * VisitorSet holds one hash set per day, created on the first Insert. RunVisitors checks each
 * file's set against the saved keys and those of files taken earlier, and returns the repeats per
 * day.
 */
#include "counting/Visitors.h"

#include <absl/container/flat_hash_set.h>
#include <xxhash.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/Text.h"

namespace tv {

// Client "ab" with agent "Cd" is hashed as "AB CD", so letter case makes no new visitor. Two
// visitors whose hashes collide count as one.
uint64_t VisitorHash(std::string_view client, std::string_view userAgent) {
  thread_local std::string text;
  text.clear();
  text.reserve(client.size() + 1 + userAgent.size());
  for (const char c : client) text.push_back(AsciiUpper(c));
  text.push_back(' ');
  for (const char c : userAgent) text.push_back(AsciiUpper(c));
  return XXH3_64bits(text.data(), text.size());
}

// A map node per day keeps each day's set in place while days are added, so
// that the set of the last day looked up can be kept at hand: a log's lines
// come in order of time.
struct VisitorSet::Days {
  std::unordered_map<DayNumber, absl::flat_hash_set<uint64_t>> ByDay;
  size_t Size = 0;
  DayNumber LastDay = 0;
  absl::flat_hash_set<uint64_t>* Last = nullptr;

  Days() = default;
  // Last is not copied: it points into the other's map and would dangle once that is gone.
  Days(const Days& other) : ByDay(other.ByDay), Size(other.Size) {}

  // Creates an empty set for a day not seen yet; Find does not.
  absl::flat_hash_set<uint64_t>& Of(DayNumber day) {
    if (!Last || day != LastDay) {
      Last = &ByDay[day];
      LastDay = day;
    }
    return *Last;
  }
  const absl::flat_hash_set<uint64_t>* Find(DayNumber day) const {
    if (Last && day == LastDay) return Last;
    const auto it = ByDay.find(day);
    return it == ByDay.end() ? nullptr : &it->second;
  }
};

// Defined here because destroying the owned Days needs its complete type.
VisitorSet::VisitorSet() = default;
VisitorSet::~VisitorSet() = default;
VisitorSet::VisitorSet(const VisitorSet& other) : days_(other.days_ ? std::make_unique<Days>(*other.days_) : nullptr) {}
VisitorSet& VisitorSet::operator=(const VisitorSet& other) {
  if (this != &other) days_ = other.days_ ? std::make_unique<Days>(*other.days_) : nullptr;
  return *this;
}
// Only ownership of Days moves, so its Last pointer stays valid, and the source is left empty.
VisitorSet::VisitorSet(VisitorSet&& other) noexcept = default;
VisitorSet& VisitorSet::operator=(VisitorSet&& other) noexcept = default;

bool VisitorSet::Insert(DayNumber day, uint64_t hash) {
  if (!days_) days_ = std::make_unique<Days>();
  const bool added = days_->Of(day).insert(hash).second;
  days_->Size += added ? 1 : 0;
  return added;
}

bool VisitorSet::Contains(DayNumber day, uint64_t hash) const {
  if (!days_) return false;
  const absl::flat_hash_set<uint64_t>* set = days_->Find(day);
  return set && set->contains(hash);
}

bool VisitorSet::Erase(DayNumber day, uint64_t hash) {
  if (!days_) return false;
  // The day's set stays in the map even when its last hash goes, which is why HasDay also tests
  // for emptiness.
  const bool erased = days_->Of(day).erase(hash) > 0;
  days_->Size -= erased ? 1 : 0;
  return erased;
}

bool VisitorSet::Empty() const { return Size() == 0; }
size_t VisitorSet::Size() const { return days_ ? days_->Size : 0; }
void VisitorSet::Clear() { days_.reset(); }

// The order is that of the hash tables, so callers must not rely on it. f must not change this set
// while it is walked.
void VisitorSet::ForEach(const std::function<void(DayNumber, uint64_t)>& f) const {
  if (!days_) return;
  for (const auto& [day, set] : days_->ByDay)
    for (const uint64_t hash : set) f(day, hash);
}

bool VisitorSet::HasDay(DayNumber day) const {
  if (!days_) return false;
  const absl::flat_hash_set<uint64_t>* set = days_->Find(day);
  return set && !set->empty();
}

RunVisitors::RunVisitors(std::unique_ptr<SavedVisitors> saved) : saved_(std::move(saved)) {}

DayHits RunVisitors::TakeFile(const VisitorSet& file) {
  DayHits repeats;
  file.ForEach([&](DayNumber day, uint64_t hash) {
    if (saved_) {
      // loaded_ is kept sorted and lists the days already fetched, so DayKeys is asked once per
      // day, even for a day with no saved keys.
      const auto at = std::lower_bound(loaded_.begin(), loaded_.end(), day);
      if (at == loaded_.end() || *at != day) {
        loaded_.insert(at, day);
        for (const uint64_t k : saved_->DayKeys(day)) savedKeys_.Insert(day, k);
      }
    }
    // A saved visitor never reaches newKeys_, because the first test ends the condition. With a
    // saved, a file of a and b gives one repeat and makes b new; a later file with b on that day
    // gives another repeat.
    if (savedKeys_.Contains(day, hash) || !newKeys_.Insert(day, hash)) repeats.AddDay(day, 1);
  });
  return repeats;
}

std::vector<VisitorKey> RunVisitors::NewVisitors() const {
  std::vector<VisitorKey> out;
  out.reserve(newKeys_.Size());
  newKeys_.ForEach([&](DayNumber day, uint64_t hash) { out.push_back({day, hash}); });
  // Sorting gives the keys a fixed order, which ForEach does not.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tv
