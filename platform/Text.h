// Text helpers the rest of the program leans on: printf-style formatting,
// ASCII case folding and trimming, text-to-integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Folds a to z only; every other byte stays as it is.
std::string AsciiUpperText(std::string_view text);
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Drops leading and trailing bytes of value 32 or less.
std::string_view TrimBlanks(std::string_view text);

// The text-to-integer conversion: leading spaces, one sign, then decimal digits
// in the 32-bit signed range or a hex prefix ($, x, X, 0x, 0X) with a 32-bit pattern.
std::optional<int32_t> ParseInt32(std::string_view text);
// Throws ConversionError "'%s' is not a valid integer value".
int32_t ParseInt32OrThrow(std::string_view text);

// As ParseInt32, but decimal digits may use the whole 64-bit signed range;
// a hex value still reads as a 32-bit pattern widened with its sign.
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace tv
