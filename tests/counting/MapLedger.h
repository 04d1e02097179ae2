// A ledger in a map for tests of new-only counting: what a count learns is
// kept as a save keeps it, with the bytes of the file each content was counted
// in last, which can then be asked whether a shorter file is a copy of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counting/CountedContent.h"

namespace tv::test {

class MapLedger : public CountedLookup {
 public:
  std::vector<CountedContent> WithKey(const Fingerprint& key) override {
    std::vector<CountedContent> out;
    for (const auto& [whole, c] : entries_)
      if (c.Key == key) out.push_back(c);
    return out;
  }
  std::vector<FilePlace> PlacesUnder(const std::string&) override { return {}; }
  void Keep(const CountedContent& c, const std::vector<Fingerprint>& replaces, const std::string& bytes) {
    for (const Fingerprint& r : replaces) {
      entries_.erase(r);
      held_.erase(r);
    }
    entries_[c.Whole] = c;
    held_[c.Whole] = bytes;
  }
  void ForgetHolders() { held_.clear(); }
  std::optional<bool> AskHolder(const CountedContent& c, int64_t length, const Fingerprint& prefix) const {
    const auto it = held_.find(c.Whole);
    if (it == held_.end() || static_cast<int64_t>(it->second.size()) < length) return std::nullopt;
    return FingerprintOf(std::string_view(it->second).substr(0, static_cast<size_t>(length))) == prefix;
  }

 private:
  std::map<Fingerprint, CountedContent> entries_;
  std::map<Fingerprint, std::string> held_;
};

}  // namespace tv::test
