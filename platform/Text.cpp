/*
 * Formats, folds and trims text, and reads integers from it. Both integer widths go through
 * Convert, which is given the largest decimal value and returns nullopt for malformed or
 * out-of-range text; the 32-bit forms then narrow its result.
 */
#include "platform/Text.h"

#include "platform/Errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tv {

std::string FormatText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring call uses up the first argument list, so the writing call needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // One byte more for the NUL that vsnprintf writes, cut off again afterwards.
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

std::string AsciiUpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shared by both widths: decimal values up to decimalMax in magnitude (one more
// when negative), hex always as a 32-bit pattern.
std::optional<int64_t> Convert(std::string_view s, uint64_t decimalMax) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return std::nullopt;

  // Zero means decimal, since hex digits start at index 1 at the earliest.
  size_t hexStart = 0;
  if (s[i] == '$' || s[i] == 'x' || s[i] == 'X')
    hexStart = i + 1;
  else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    hexStart = i + 2;

  if (hexStart != 0) {
    if (hexStart >= s.size()) return std::nullopt;
    uint64_t value = 0;
    for (size_t k = hexStart; k < s.size(); ++k) {
      const int d = HexDigit(s[k]);
      if (d < 0) return std::nullopt;
      value = value * 16 + unsigned(d);
      // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
      // leading zeros do no harm.
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    uint32_t pattern = uint32_t(value);
    // The sign negates the pattern modulo 2^32: -$1 becomes FFFFFFFF, which reads as -1, and
    // -$FFFFFFFF reads as 1.
    if (negative) pattern = uint32_t(0u - pattern);
    return int64_t(int32_t(pattern));
  }

  const uint64_t limit = decimalMax + (negative ? 1 : 0);
  uint64_t value = 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    const unsigned d = unsigned(s[k] - '0');
    // Tests before multiplying, so nothing overflows. With limit 2147483647 and value 214748364, a
    // 7 passes, as 2147483640 / 10 is 214748364; an 8 fails, as 2147483639 / 10 is 214748363.
    if (value > (limit - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  // Negated as unsigned, because the magnitude of the lowest 64-bit value does not fit the signed
  // type.
  if (negative) return int64_t(0ull - value);
  return int64_t(value);
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) {
  auto v = Convert(text, 0x7FFFFFFFull);
  if (!v) return std::nullopt;
  // Loses nothing: the limit passed in and the hex rule both keep the value within 32 bits.
  return int32_t(*v);
}

int32_t ParseInt32OrThrow(std::string_view text) {
  auto v = ParseInt32(text);
  // Concatenated, not formatted: the text may hold any byte, NUL included.
  if (!v) throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return *v;
}

std::optional<int64_t> ParseInt64(std::string_view text) { return Convert(text, 0x7FFFFFFFFFFFFFFFull); }

}  // namespace tv
