// Compressing test texts in memory with the same libraries that decode them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "counting/Decoders.h"

namespace tv::test {

// One gzip member, zstd frame, xz stream or bzip2 stream holding `text`; None
// gives the text itself.
std::string Compress(Compression format, std::string_view text);
// One gzip member holding `text` whose header carries the optional fields
// given: FEXTRA with `extra`, FNAME and FCOMMENT (zero-ended), and FHCRC.
struct GzipHeaderFields {
  std::optional<std::string> Extra, Name, Comment;
  bool HeaderCrc = false;
};
std::string GzipWithHeader(std::string_view text, const GzipHeaderFields& fields);
// `lines` Common Log Format hits of GET /vadevid.exe/ with stamps of many
// days, from `seed`: what a flipped byte garbles reaches the date rule.
std::string StampedLog(unsigned seed, size_t lines);
// `packed` with the byte at `at` flipped (xor 0x5a), or with `count` bytes
// from `at` on inverted.
std::string Flipped(std::string packed, size_t at, size_t count = 1);
// A short name for test labels: "gzip", "zstd", "xz", "bzip2", "plain".
const char* FormatName(Compression format);

}  // namespace tv::test
