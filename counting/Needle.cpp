#include "counting/Needle.h"

#include <array>
#include <cstdint>

namespace tv::scan {

namespace {

// How common each byte is in access logs, ASCII letters counted in both cases;
// the rarest bytes of a term make the best prefilter. Measured once on a few
// public access logs: a seen byte scores about 248 + 12 * log2(its share of all
// bytes), so 12 points are one halving of frequency, and a byte never seen
// scores 0 (bytes from 128 up were never seen).
//
// To measure it again, build with -DTALLYVANE_BUILD_BENCH=ON and run
// `byte-score LOG...` (bench/ByteScore.cpp): it prints a table on this scale in
// this layout, to paste here. The table only steers the search; any table
// gives the same counts, only the speed changes.
// clang-format off
constexpr std::array<uint8_t, 256> kByteScore = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   165, 0,   0,   0,   0,   0,   //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
    210, 57,  185, 31,  22,  121, 122, 67,  145, 145, 9,   144, 123, 189, 199, 201,  //
    209, 202, 198, 184, 184, 185, 177, 180, 176, 173, 187, 149, 0,   131, 0,   116,  //
    80,  187, 161, 177, 161, 193, 161, 182, 179, 183, 141, 157, 181, 182, 177, 188,  //
    187, 119, 181, 186, 198, 164, 147, 165, 156, 153, 141, 165, 42,  165, 0,   151,  //
    0,   187, 161, 177, 161, 193, 161, 182, 179, 183, 141, 157, 181, 182, 177, 188,  //
    187, 119, 181, 186, 198, 164, 147, 165, 156, 153, 141, 0,   0,   0,   29,  0,    //
};
// clang-format on

bool IsUpperLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// The pair compares (byte | Or) == Byte: an upper-case letter is matched in
// either case by setting its 0x20 bit, any other byte exactly.
void SetPairByte(size_t offset, uint8_t c, size_t& off, uint8_t& byte, uint8_t& orMask) {
  off = offset;
  orMask = IsUpperLetter(c) ? 0x20 : 0;
  byte = uint8_t(c | orMask);
}

}  // namespace

Needle MakeNeedle(const std::string& term) {
  Needle needle{term, {}};
  if (term.empty()) return needle;
  auto score = [&](size_t i) { return kByteScore[uint8_t(term[i])]; };
  size_t first = 0;
  for (size_t i = 1; i < term.size(); ++i)
    if (score(i) < score(first)) first = i;
  // The second offset: the rarest other byte value, else any other offset.
  size_t second = first;
  for (size_t i = 0; i < term.size(); ++i) {
    if (i == first) continue;
    const bool distinct = term[i] != term[first];
    const bool secondDistinct = second != first && term[second] != term[first];
    if (second == first || (distinct && !secondDistinct) || (distinct == secondDistinct && score(i) < score(second)))
      second = i;
  }
  SetPairByte(first, uint8_t(term[first]), needle.Pair.Off1, needle.Pair.Byte1, needle.Pair.Or1);
  SetPairByte(second, uint8_t(term[second]), needle.Pair.Off2, needle.Pair.Byte2, needle.Pair.Or2);
  return needle;
}

}  // namespace tv::scan
