// Random and damaged compressed data through the decoding sources: each read
// ends in the text, a FileError or an allocation failure, never a crash; intact
// data gives back exactly its text, at any input and output size, and the
// check after a failure finds no damage in it.
#include <new>
#include <string>

#include "counting/Decoders.h"
#include "platform/Errors.h"
#include "tests/Compress.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const tv::Compression kFormats[] = {tv::Compression::Gzip, tv::Compression::Zstd, tv::Compression::Xz,
                                    tv::Compression::Bzip2};

// A bound on the decoded size keeps a small bomb from eating the run's time.
constexpr size_t kMostText = size_t(1) << 24;

// Decodes all of `bytes`; false when the decoder reported damage or a cut.
bool Decode(tv::Compression f, const std::string& bytes, size_t in, size_t out, std::string& text) {
  auto src = tv::MakeDecodingSource(f, std::make_unique<tv::MemorySource>(bytes, in), "f.log", in * 2);
  std::string chunk(out, '\0');
  try {
    while (size_t n = src->Read(chunk.data(), out)) {
      text.append(chunk, 0, n);
      if (text.size() > kMostText) return true;
    }
  } catch (const tv::FileError& e) {
    FUZZ_CHECK(e.Message().find("f.log") != std::string::npos);
    return false;
  }
  FUZZ_CHECK(src->Read(chunk.data(), out) == 0);  // stays at the end
  return true;
}

// Takes `reads` reads of `bytes`, then the check that decodes on after a
// failure: damage it reports is damage that reading to the end meets too, and
// nothing comes after it. `sound`: all of `bytes` decodes without a failure.
void CheckAfter(tv::Compression f, const std::string& bytes, size_t in, size_t out, size_t reads, bool sound) {
  auto src = tv::MakeDecodingSource(f, std::make_unique<tv::MemorySource>(bytes, in), "f.log", in * 2);
  std::string chunk(out, '\0');
  try {
    for (size_t i = 0; i < reads && src->Read(chunk.data(), out) > 0; ++i) {
    }
  } catch (const tv::FileError&) {
    FUZZ_CHECK(!sound);
    src->ThrowIfDamaged({});  // a failed decoder has nothing more to say
    return;
  }
  try {
    src->ThrowIfDamaged({});
  } catch (const tv::FileError& e) {
    FUZZ_CHECK(!sound);
    FUZZ_CHECK(e.Message().find("f.log") != std::string::npos);
    return;
  }
  FUZZ_CHECK(src->Read(chunk.data(), out) == 0);
}

}  // namespace

// Byte 0: the format, and whether the rest is raw data for the decoder (as
// libFuzzer mutates it) or a text to compress and then damage at the offsets
// bytes 3 and 4 give. Bytes 1 and 2: the input and output read sizes; byte 3
// also the reads before a check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const tv::Compression f = kFormats[data[0] % 4];
  const size_t in = size_t(data[1] % 64) + 1, out = data[2] < 128 ? size_t(data[2] % 16) + 1 : size_t(data[2]) << 6;
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  std::string text;
  if (data[0] & 0x80) {
    std::string packed = tv::test::Compress(f, rest);
    FUZZ_CHECK(tv::SniffCompression(packed) == f);
    FUZZ_CHECK(Decode(f, packed, in, out, text) && text == rest);
    const size_t at = (size_t(data[3]) << 8 | data[4]) % packed.size();
    if (data[0] & 0x40) {
      packed.resize(at);  // cut short: never more text than there was
    } else {
      packed[at] = char(packed[at] ^ (data[3] | 1));
    }
    text.clear();
    const bool sound = Decode(f, packed, in, out, text);
    if (sound) FUZZ_CHECK(text.size() <= rest.size() || !(data[0] & 0x40));
    if (text.size() <= kMostText) CheckAfter(f, packed, in, out, data[3] % 8, sound);
  } else {
    const bool sound = Decode(f, rest, in, out, text);
    if (text.size() <= kMostText) CheckAfter(f, rest, in, out, data[3] % 8, sound);
  }
  return 0;
}
