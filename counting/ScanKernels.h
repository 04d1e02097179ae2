// The block-search loops of the fast scanner, in SSE2 and AVX2 forms chosen at
// run time. Plain C types only: the AVX2 unit is built with other flags and
// must not instantiate anything the rest of the program links against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/RecordBytes.h"

namespace tv::scan {

// A slow byte is a byte 26 or a CR not followed by LF. A line that holds one (a
// slow line) is not simply its bytes less the line end, so the scanner hands
// it to the exact slow path (counting/SlowRecord.h); every other line is read
// where it lies in the buffer.

// How far past the bytes they are given the kernels may read: Structure's last
// 64-byte window plus one byte of look-ahead for a CR, rounded up to a whole
// number of windows. Every buffer handed to them has this many defined bytes
// after its data.
inline constexpr size_t kReadPastEnd = 128;

// The most bytes one Structure call takes: its offsets are 32-bit and the
// scanner sizes its offsets array for one call.
inline constexpr size_t kMaxStructureBytes = 65536;

// Two bytes of a term at fixed offsets, compared as (byte | Or) == Byte, so an
// ASCII letter matches in either case and any other byte exactly.
struct BytePair {
  size_t Off1 = 0, Off2 = 0;   // from a candidate's first byte, both inside the term
  uint8_t Byte1 = 0, Or1 = 0;  // the byte at Off1 matches when (byte | Or1) == Byte1; Or1 is 0x20 or 0
  uint8_t Byte2 = 0, Or2 = 0;  // the same for the byte at Off2
};

// One set of search loops; every member is set.
struct Kernels {
  const char* Name;  // "scalar", "sse2" or "avx2", for test failures and benchmark labels
  // First q in [p, last] whose bytes at the pair's offsets match, or nullptr.
  // Reads up to 64 bytes beyond last + the larger offset.
  const char* (*FindPair)(const char* p, const char* last, const BytePair& pair);
  // First slow byte in [p, end), or end. Reads up to 64 bytes beyond end.
  const char* (*FindSlowByte)(const char* p, const char* end);
  // First q in [p, end) that is a slow byte, or where the pair of a term of
  // termSize bytes matches with the term inside [p, end); end when there is
  // none. Reads up to 64 bytes beyond end.
  const char* (*FindPairOrSlowByte)(const char* p, const char* end, size_t termSize, const BytePair& pair);
  // The offsets from p, in order, of every LF, "[", "]" and slow byte in
  // [p, p + size), size at most kMaxStructureBytes. Writes up to size + 8
  // offsets; reads up to kReadPastEnd bytes beyond p + size.
  size_t (*Structure)(const char* p, size_t size, uint32_t* offsets);
};

const Kernels& ScalarKernels();
const Kernels& Sse2Kernels();  // nullptr-free: falls back to scalar off x86
const Kernels* Avx2Kernels();  // nullptr when the processor lacks AVX2
const Kernels& BestKernels();

}  // namespace tv::scan
