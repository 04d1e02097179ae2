// Whether a text holds any of a set of texts, ASCII case-insensitive, in one
// pass: a filter of every three bytes the texts start with lets through only
// the places where one may start, and only there are texts compared. Written
// by hand: a few hundred short texts (the crawler signatures) are looked for
// on every hit, where one search per text costs more than the scan of the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv {

class TextSet {
 public:
  TextSet() = default;
  // The texts upper-cased; empty ones are skipped.
  explicit TextSet(const std::vector<std::string>& upperTexts);
  // text: upper-cased or not.
  bool FoundIn(std::string_view text) const;
  bool Empty() const { return long_.empty() && short_.empty(); }

 private:
  static constexpr unsigned kFilterBits = 1u << 16;
  static uint32_t Gram(const unsigned char* p) {
    return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 0x9E3779B1u) >> 16;
  }
  std::vector<std::string> long_;                      // three bytes and longer
  std::vector<std::string> short_;                     // one or two bytes: compared at every place
  std::vector<uint64_t> filter_;                       // a bit per Gram of the first three bytes of long_
  std::vector<std::pair<uint32_t, uint32_t>> byGram_;  // (Gram, index into long_), ordered
};

}  // namespace tv
