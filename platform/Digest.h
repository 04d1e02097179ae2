// Fingerprints of byte runs: 128-bit XXH3, from xxHash. Fast enough to run
// over every byte a count reads, and a fingerprint of a prefix can be taken at
// any point of a pass without ending it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tv {

using Fingerprint = std::array<uint8_t, 16>;

// A fingerprint fed in pieces. Now() is the fingerprint of everything fed so
// far and leaves the pass going on; a copy goes on from where the original
// stands.
class PrefixHash {
 public:
  PrefixHash();
  ~PrefixHash();
  PrefixHash(const PrefixHash& other);
  PrefixHash& operator=(const PrefixHash& other);
  PrefixHash(PrefixHash&&) noexcept;
  PrefixHash& operator=(PrefixHash&&) noexcept;
  void Add(const void* bytes, size_t length);
  Fingerprint Now() const;
  int64_t Length() const { return length_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int64_t length_ = 0;
};

Fingerprint FingerprintOf(std::string_view bytes);
// 32 lower-case hex digits.
std::string HexOf(const Fingerprint& fingerprint);

}  // namespace tv
