// The block-search loops of the fast scanner, in SSE2 and AVX2 forms chosen at
// run time. Plain C types only: the AVX2 unit is built with other flags and
// must not instantiate anything the rest of the program links against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::scan {

// Two bytes of a term at fixed offsets, compared as (byte | Or) == Byte, so an
// ASCII letter matches in either case and any other byte exactly.
struct BytePair {
  size_t Off1 = 0, Off2 = 0;
  uint8_t Byte1 = 0, Or1 = 0, Byte2 = 0, Or2 = 0;
};

struct Kernels {
  const char* Name;
  // First q in [p, last] whose bytes at the pair's offsets match, or nullptr.
  // Reads up to 64 bytes beyond last + the larger offset.
  const char* (*FindPair)(const char* p, const char* last, const BytePair& pair);
  // First byte in [p, end) that is a byte 26 or a CR not followed by LF, or end.
  // Reads up to 64 bytes beyond end.
  const char* (*FindIrregular)(const char* p, const char* end);
  // First q in [p, end) that is a byte 26 or a CR not followed by LF, or where
  // the pair of a term of len bytes matches with the term inside [p, end); end
  // when there is none. Reads up to 64 bytes beyond end.
  const char* (*FindPairOrIrregular)(const char* p, const char* end, size_t len, const BytePair& pair);
  // The offsets from p, in order, of every LF, "[", "]", byte 26 and CR not
  // followed by LF in [p, p + n), n at most 65536. Writes up to n + 8 offsets;
  // reads up to 128 bytes beyond p + n.
  size_t (*Structure)(const char* p, size_t n, uint32_t* offsets);
};

const Kernels& ScalarKernels();
const Kernels& Sse2Kernels();  // nullptr-free: falls back to scalar off x86
const Kernels* Avx2Kernels();  // nullptr when the processor lacks AVX2
const Kernels& BestKernels();

}  // namespace tv::scan
