/*
 * Supplies the scalar and SSE2 tables of search loops and picks one table for the running
 * processor. BestKernels asks for AVX2 first, then takes SSE2 on x86, and scalar elsewhere.
 * Callers reach the loops through the function pointers of Kernels, and the scalar loops settle
 * one byte at a time what counts as a match.
 */
#include "counting/ScanKernels.h"

#include "counting/ScanKernelParts.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define TV_HAVE_X86 1
#endif

namespace tv::scan {

const Kernels* Avx2KernelsIfBuilt();  // ScanKernelsAvx2.cpp

namespace {

inline bool PairAt(const char* q, const BytePair& pair) {
  return uint8_t(uint8_t(q[pair.Off1]) | pair.Or1) == pair.Byte1 &&
         uint8_t(uint8_t(q[pair.Off2]) | pair.Or2) == pair.Byte2;
}

const char* FindPairScalar(const char* p, const char* last, const BytePair& pair) {
  for (; p <= last; ++p)
    if (PairAt(p, pair)) return p;
  return nullptr;
}

// A CR is judged by the byte after it, so a CR at end - 1 reads *end, which must be defined.
inline bool SlowByteAt(const char* q) { return *q == kEndOfFileByte || (*q == '\r' && q[1] != '\n'); }

const char* FindSlowByteScalar(const char* p, const char* end) {
  for (; p < end; ++p)
    if (SlowByteAt(p)) return p;
  return end;
}

const char* FindPairOrSlowByteScalar(const char* p, const char* end, size_t termSize, const BytePair& pair) {
  const char* stop = CandidateStop(p, end, termSize);
  // Slow bytes count up to end, but the pair only below stop, where the term still fits before
  // end.
  for (; p < end; ++p)
    if (SlowByteAt(p) || (p < stop && PairAt(p, pair))) return p;
  return end;
}

size_t StructureScalar(const char* p, size_t size, uint32_t* offsets) {
  return StructureBy<64>(p, size, offsets, [](const char* q) {
    uint64_t m = 0;
    // Bit i stands for q[i], so "a[" at the start of a window sets bit 1. A CR at q[63] also reads
    // q[64].
    for (unsigned i = 0; i < 64; ++i)
      if (q[i] == '\n' || q[i] == '[' || q[i] == ']' || SlowByteAt(q + i)) m |= uint64_t(1) << i;
    return m;
  });
}

#ifdef TV_HAVE_X86
struct Sse2 {
  using V = __m128i;
  static constexpr size_t kWidth = 16;
  static V Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static V Splat(char c) { return _mm_set1_epi8(c); }
  static V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  // The first operand is the one complemented: (~a) & b.
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static uint32_t Mask(V v) { return uint32_t(_mm_movemask_epi8(v)); }
};
#endif

const Kernels kScalar = {"scalar", FindPairScalar, FindSlowByteScalar, FindPairOrSlowByteScalar, StructureScalar};
#ifdef TV_HAVE_X86
constexpr Kernels kSse2 = KernelsWith<Sse2, 1>("sse2");
#endif

}  // namespace

const Kernels& ScalarKernels() { return kScalar; }

const Kernels& Sse2Kernels() {
#ifdef TV_HAVE_X86
  return kSse2;
#else
  return kScalar;
#endif
}

const Kernels* Avx2Kernels() {
#ifdef TV_HAVE_X86
  static const bool has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
  if (has) return Avx2KernelsIfBuilt();
#endif
  return nullptr;
}

const Kernels& BestKernels() {
  // Chosen once, on the first call. Avx2Kernels can return nullptr on x86 too, so it is tested
  // before it is dereferenced.
  static const Kernels& best = Avx2Kernels() ? *Avx2Kernels() : Sse2Kernels();
  return best;
}

}  // namespace tv::scan
