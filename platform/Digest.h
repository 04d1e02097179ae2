// SHA-256 digests of byte runs, from libmd.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tv {

using Digest = std::array<uint8_t, 32>;

// A digest fed in pieces; Finish() ends it and may be called once. A copy
// goes on from where the original stands, so the digests of several prefixes
// of one text cost one pass.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void Add(const void* bytes, size_t length);
  Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest Sha256Of(std::string_view bytes);
// 64 lower-case hex digits.
std::string HexOf(const Digest& digest);

}  // namespace tv
