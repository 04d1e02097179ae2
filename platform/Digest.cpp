/*
 * Wraps a streaming XXH3 state so that bytes can be fed in pieces and a digest taken between any
 * two of them. FingerprintOf runs the same path in one go, so both give the same fingerprint for
 * the same bytes.
 */
#include "platform/Digest.h"

#include <xxhash.h>

#include <new>

namespace tv {

struct PrefixHash::State {
  State() : s(XXH3_createState()) {
    if (!s) throw std::bad_alloc();
    XXH3_128bits_reset(s);
  }
  // The copy gets its own allocation, so the two passes then go on independently.
  State(const State& other) : s(XXH3_createState()) {
    if (!s) throw std::bad_alloc();
    XXH3_copyState(s, other.s);
  }
  State& operator=(const State&) = delete;
  ~State() { XXH3_freeState(s); }
  XXH3_state_t* s;
};

PrefixHash::PrefixHash() : state_(std::make_unique<State>()) {}
PrefixHash::~PrefixHash() = default;
PrefixHash::PrefixHash(const PrefixHash& other)
    : state_(std::make_unique<State>(*other.state_)), length_(other.length_) {}
PrefixHash& PrefixHash::operator=(const PrefixHash& other) {
  if (this != &other) {
    // The new state is built before the old one is dropped, so a failed allocation leaves this
    // object as it was.
    state_ = std::make_unique<State>(*other.state_);
    length_ = other.length_;
  }
  return *this;
}
// A moved-from object has no state left; assign to it before feeding, reading or copying it.
PrefixHash::PrefixHash(PrefixHash&&) noexcept = default;
PrefixHash& PrefixHash::operator=(PrefixHash&&) noexcept = default;

void PrefixHash::Add(const void* bytes, size_t length) {
  // An empty view may carry a null pointer, which is never passed on.
  if (length == 0) return;
  XXH3_128bits_update(state_->s, bytes, length);
  length_ += static_cast<int64_t>(length);
}

Fingerprint PrefixHash::Now() const {
  // The canonical form has a fixed byte order, so fingerprints match between machines of different
  // endianness.
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->s));
  Fingerprint f{};
  static_assert(sizeof(canonical.digest) == sizeof(Fingerprint));
  for (size_t i = 0; i < f.size(); ++i) f[i] = canonical.digest[i];
  return f;
}

Fingerprint FingerprintOf(std::string_view bytes) {
  PrefixHash h;
  h.Add(bytes.data(), bytes.size());
  return h.Now();
}

std::string HexOf(const Fingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(fingerprint.size() * 2);
  for (const uint8_t b : fingerprint) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace tv
