// Compressing test texts in memory with the same libraries that decode them.
#pragma once

#include <string>
#include <string_view>

#include "counting/Decoders.h"

namespace tv::test {

// One gzip member, zstd frame, xz stream or bzip2 stream holding `text`; None
// gives the text itself.
std::string Compress(Compression format, std::string_view text);
// A short name for test labels: "gzip", "zstd", "xz", "bzip2", "plain".
const char* FormatName(Compression format);

}  // namespace tv::test
