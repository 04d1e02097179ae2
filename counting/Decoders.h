// Compressed log files (gzip, zstd, xz, bzip2) read as the text they hold.
// A file is decoded by its first bytes, never by its name; a file that does not
// begin with a whole magic number is read byte for byte as it lies.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "counting/Records.h"

namespace tv {

enum class Compression { None, Gzip, Zstd, Xz, Bzip2 };

// The bytes a file must begin with to be read as compressed: gzip 1f 8b 08
// (the only defined method), a zstd frame or skippable frame, the six-byte xz
// header, bzip2 "BZh1" to "BZh9" followed by a block or end-of-stream magic.
// A shorter head, such as the two bytes 1f 8b alone, is plain text.
constexpr size_t kSniffBytes = 10;
Compression SniffCompression(std::string_view head);
// The compression of an open regular file, by its first bytes; reads them at
// offset 0 without moving the file position. Throws FileError.
Compression SniffFile(int fd);

// Decodes `input` as `format` (not None), taking it in reads of at most
// `inputBlock` bytes. `name` is the name the result lines show; the decoding
// errors carry it: "Damaged compressed data in NAME at byte N" (N the offset
// in the compressed file where the decoder gave up) and "Compressed data in
// NAME ends early", both as FileError. Every gzip member, zstd frame, xz stream and bzip2
// stream is decoded in turn; after a complete gzip or bzip2 member, bytes that
// do not begin another one are ignored, as gzip -d and bzip2 -d ignore them.
// Memory stays bounded whatever the decoded size. After a failure met in the
// decoded bytes, ThrowIfDamaged decodes on to the check of the member (frame,
// stream) in progress and throws the damage it finds there, if any.
// The compressed bytes are read in blocks of this size unless told otherwise:
// few reads per megabyte, and a buffer that stays small beside the scanner's.
constexpr size_t kDecoderInputBlock = size_t(1) << 17;
std::unique_ptr<ByteSource> MakeDecodingSource(Compression format, std::unique_ptr<ByteSource> input, std::string name,
                                               size_t inputBlock = kDecoderInputBlock);

}  // namespace tv
