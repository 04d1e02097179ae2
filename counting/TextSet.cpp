/*
 * Tells whether a text holds any text of a set. The constructor files the long texts by a hash of
 * their first three bytes, and FoundIn hashes every three bytes of the folded text to find
 * candidates. Texts under three bytes have no such hash and are searched for one by one.
 */
#include "counting/TextSet.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"

namespace tv {

TextSet::TextSet(const std::vector<std::string>& upperTexts) {
  for (const std::string& t : upperTexts) {
    if (t.empty()) continue;
    (t.size() < 3 ? short_ : long_).push_back(t);
  }
  if (long_.empty()) return;
  filter_.assign(kFilterBits / 64, 0);
  for (uint32_t i = 0; i < long_.size(); ++i) {
    const uint32_t g = Gram(reinterpret_cast<const unsigned char*>(long_[i].data()));
    filter_[g / 64] |= uint64_t(1) << (g % 64);
    byGram_.emplace_back(g, i);
  }
  std::sort(byGram_.begin(), byGram_.end());
}

bool TextSet::FoundIn(std::string_view text) const {
  if (Empty()) return false;
  thread_local std::string folded;
  folded.assign(text);
  for (char& c : folded) c = AsciiUpper(c);
  const auto* p = reinterpret_cast<const unsigned char*>(folded.data());
  const size_t n = folded.size();
  for (const std::string& s : short_)
    if (folded.find(s) != std::string::npos) return true;
  if (long_.empty() || n < 3) return false;
  for (size_t i = 0; i + 3 <= n; ++i) {
    const uint32_t g = Gram(p + i);
    // Gram keeps the top 16 bits of a 32-bit product, so g stays below kFilterBits.
    if ((filter_[g / 64] & (uint64_t(1) << (g % 64))) == 0) continue;
    // Index 0 sorts first among the entries of g, so this finds the first of them.
    auto at = std::lower_bound(byGram_.begin(), byGram_.end(), std::make_pair(g, uint32_t(0)));
    for (; at != byGram_.end() && at->first == g; ++at) {
      const std::string& t = long_[at->second];
      // Different beginnings can share a Gram, so the bytes decide; the size test keeps memcmp
      // inside the text.
      if (t.size() <= n - i && std::memcmp(p + i, t.data(), t.size()) == 0) return true;
    }
  }
  return false;
}

}  // namespace tv
