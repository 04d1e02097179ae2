/*
 * Packs a text held in memory into one of four compressed formats, and damages or decorates the
 * result for decoder tests. Compress picks the packer, and each packer throws std::runtime_error
 * when its library reports a failure, so a test does not go on with a half-made stream.
 * GzipWithHeader builds on the plain gzip output and swaps its header for a longer one. StampedLog
 * makes the text to pack, and Flipped spoils bytes of the packed form.
 */
#include "tests/Compress.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace tv::test {

namespace {

std::string Gzip(std::string_view text) {
  std::vector<uint8_t> level(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = 1;
  // Level 1 needs working memory from the caller. The vector must outlive the last isal_deflate
  // call, so it is declared ahead of the stream.
  s.level_buf = level.data();
  s.level_buf_size = uint32_t(level.size());
  s.gzip_flag = IGZIP_GZIP;
  // The whole text is handed over at once, so this first input is also the last. Without the mark
  // the stream would not reach ZSTATE_END and the loop below would not finish.
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
  s.avail_in = uint32_t(text.size());
  std::string out;
  std::vector<uint8_t> chunk(1 << 16);
  do {
    s.next_out = chunk.data();
    s.avail_out = uint32_t(chunk.size());
    if (isal_deflate(&s) != COMP_OK) throw std::runtime_error("isal_deflate failed");
    // avail_out is what the call left unused, so the difference is what it wrote: 65536 - 65000
    // gives 536 bytes.
    out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - s.avail_out);
  } while (s.internal_state.state != ZSTATE_END);
  return out;
}

std::string Zstd(std::string_view text) {
  // With the content checksum, as the zstd program writes by default.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), text.data(), text.size());
  // Freed before the error check, so that the throw does not leak the context. n stays valid, as
  // it is a plain number holding either the size or an error code.
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress failed");
  out.resize(n);
  return out;
}

std::string Xz(std::string_view text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_easy_buffer_encode failed");
  out.resize(pos);
  return out;
}

std::string Bzip2(std::string_view text) {
  // The library asks for room of one percent more than the input plus 600 bytes, since text that
  // does not compress grows: 10000 bytes get 10700.
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  // Goes in as the room available and comes back as the length written.
  unsigned n = unsigned(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(text.data()), unsigned(text.size()), 1, 0, 0) != BZ_OK)
    throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
  out.resize(n);
  return out;
}

}  // namespace

std::string Compress(Compression format, std::string_view text) {
  switch (format) {
    case Compression::Gzip: return Gzip(text);
    case Compression::Zstd: return Zstd(text);
    case Compression::Xz: return Xz(text);
    case Compression::Bzip2: return Bzip2(text);
    case Compression::None: break;
  }
  return std::string(text);
}

std::string GzipWithHeader(std::string_view text, const GzipHeaderFields& fields) {
  const std::string plain = Gzip(text);  // a 10-byte header with no flags
  std::string header = plain.substr(0, 10);
  uint8_t flags = 0;
  if (fields.Extra) {
    flags |= 0x04;
    // The extra field starts with its length in two bytes, low byte first: 300 is written as 0x2c
    // 0x01. Two bytes hold at most 65535. The format fixes the order extra, name, comment, header
    // checksum, so these blocks cannot be swapped.
    const size_t n = fields.Extra->size();
    header += char(n & 0xff);
    header += char(n >> 8);
    header += *fields.Extra;
  }
  if (fields.Name) {
    flags |= 0x08;
    header += *fields.Name + '\0';
  }
  if (fields.Comment) {
    flags |= 0x10;
    header += *fields.Comment + '\0';
  }
  if (fields.HeaderCrc) flags |= 0x02;
  // Byte 3 holds the flags. It is set before the checksum is taken, because the checksum covers
  // the flags too, its own bit included.
  header[3] = char(flags);
  if (fields.HeaderCrc) {
    // The header checksum is the low half of the CRC-32 over all header bytes before it, stored
    // low byte first.
    const uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(header.data()), header.size());
    header += char(crc & 0xff);
    header += char((crc >> 8) & 0xff);
  }
  // The compressed data and the trailer are reused as they are: the trailer's checksum and size
  // describe the unpacked text, which a longer header does not change.
  return header + plain.substr(10);
}

std::string StampedLog(unsigned seed, size_t lines) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::mt19937 rng(seed);
  // Days stop at 28 so that each one exists in every month, February included. Years run from 2000
  // to 2020.
  std::uniform_int_distribution<int> day(1, 28), month(0, 11), year(0, 20), minute(0, 59), size(1, 9999);
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    // The longest line takes 79 characters with its line end, so nothing is cut off.
    char line[128];
    std::snprintf(line, sizeof line,
                  "1.2.3.4 - - [%02d/%s/20%02d:13:%02d:36 -0700] \"GET /vadevid.exe/ HTTP/1.0\" 200 %d\n", day(rng),
                  kMonths[month(rng)], year(rng), minute(rng), size(rng));
    s += line;
  }
  return s;
}

std::string Flipped(std::string packed, size_t at, size_t count) {
  // A single byte must lie inside packed. A longer range is clipped at the end instead: 5 bytes
  // from 8 on in a string of 10 invert bytes 8 and 9. A count of 0 changes nothing.
  if (count == 1) {
    packed[at] = char(packed[at] ^ 0x5a);
  } else {
    for (size_t i = at; i < at + count && i < packed.size(); ++i) packed[i] = char(~packed[i]);
  }
  return packed;
}

const char* FormatName(Compression format) {
  switch (format) {
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    case Compression::Xz: return "xz";
    case Compression::Bzip2: return "bzip2";
    case Compression::None: break;
  }
  return "plain";
}

}  // namespace tv::test
