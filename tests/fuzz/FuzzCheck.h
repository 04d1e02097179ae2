// What a fuzz target does when a property fails: say which, then abort so that
// libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace tv::fuzz {

// Splits the input at its first line feed: the part before and the rest.
inline std::pair<std::string_view, std::string_view> SplitAtLineFeed(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t lf = all.find('\n');
  if (lf == std::string_view::npos) return {all, {}};
  return {all.substr(0, lf), all.substr(lf + 1)};
}

}  // namespace tv::fuzz
