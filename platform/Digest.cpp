#include "platform/Digest.h"

// clang-format off
#include <sys/types.h>
#include <sha2.h>
// clang-format on

namespace tv {

struct Sha256::State {
  SHA2_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { SHA256Init(&state_->ctx); }
Sha256::~Sha256() = default;
Sha256::Sha256(const Sha256& other) : state_(std::make_unique<State>(*other.state_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Add(const void* bytes, size_t length) {
  SHA256Update(&state_->ctx, static_cast<const uint8_t*>(bytes), length);
}

Digest Sha256::Finish() {
  Digest d{};
  SHA256Final(d.data(), &state_->ctx);
  return d;
}

Digest Sha256Of(std::string_view bytes) {
  Sha256 h;
  h.Add(bytes.data(), bytes.size());
  return h.Finish();
}

std::string HexOf(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace tv
