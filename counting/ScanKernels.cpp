#include "counting/ScanKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define TV_HAVE_X86 1
#endif

namespace tv::scan {

const Kernels* Avx2KernelsIfBuilt();  // ScanKernelsAvx2.cpp

namespace {

inline bool PairAt(const char* q, const BytePair& n) {
  return uint8_t(uint8_t(q[n.Off1]) | n.Or1) == n.Byte1 && uint8_t(uint8_t(q[n.Off2]) | n.Or2) == n.Byte2;
}

const char* FindPairScalar(const char* p, const char* last, const BytePair& n) {
  for (; p <= last; ++p)
    if (PairAt(p, n)) return p;
  return nullptr;
}

inline bool IrregularAt(const char* q) { return *q == 26 || (*q == '\r' && q[1] != '\n'); }

const char* FindIrregularScalar(const char* p, const char* end) {
  for (; p < end; ++p)
    if (IrregularAt(p)) return p;
  return end;
}

const char* FindPairOrIrregularScalar(const char* p, const char* end, size_t len, const BytePair& n) {
  // Candidates start before stop, so that the whole term fits.
  const char* stop = p + (size_t(end - p) >= len ? size_t(end - p) - len + 1 : 0);
  for (; p < end; ++p)
    if (IrregularAt(p) || (p < stop && PairAt(p, n))) return p;
  return end;
}

// Appends the set bits of a 64-byte window as offsets, with no branch for
// the usual few bits.
inline uint32_t* Flatten(uint64_t u, uint32_t at, uint32_t* out) {
  const int count = __builtin_popcountll(u);
  for (int i = 0; i < 4; ++i) {
    out[i] = at + uint32_t(__builtin_ctzll(u | (uint64_t(1) << 63)));
    u &= u - 1;
  }
  for (int i = 4; i < count; ++i) {
    out[i] = at + uint32_t(__builtin_ctzll(u));
    u &= u - 1;
  }
  return out + count;
}

inline uint64_t Below(size_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

size_t StructureScalar(const char* p, size_t n, uint32_t* offsets) {
  uint32_t* out = offsets;
  for (size_t at = 0; at < n; at += 64) {
    uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i) {
      const char c = p[at + i];
      if (c == '\n' || c == '[' || c == ']' || IrregularAt(p + at + i)) m |= uint64_t(1) << i;
    }
    out = Flatten(m & Below(n - at), uint32_t(at), out);
  }
  return size_t(out - offsets);
}

#ifdef TV_HAVE_X86
size_t StructureSse2(const char* p, size_t n, uint32_t* offsets) {
  const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eof = _mm_set1_epi8(26);
  const __m128i open = _mm_set1_epi8('['), close = _mm_set1_epi8(']');
  uint32_t* out = offsets;
  for (size_t at = 0; at < n; at += 64) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * i + 1));
      const __m128i odd =
          _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, nl), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
      const __m128i br = _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close));
      const __m128i any = _mm_or_si128(_mm_or_si128(odd, br), _mm_cmpeq_epi8(v, nl));
      m |= uint64_t(uint16_t(_mm_movemask_epi8(any))) << (16 * i);
    }
    out = Flatten(m & Below(n - at), uint32_t(at), out);
  }
  return size_t(out - offsets);
}

const char* FindPairSse2(const char* p, const char* last, const BytePair& n) {
  const __m128i b1 = _mm_set1_epi8(char(n.Byte1)), o1 = _mm_set1_epi8(char(n.Or1));
  const __m128i b2 = _mm_set1_epi8(char(n.Byte2)), o2 = _mm_set1_epi8(char(n.Or2));
  const char* a = p + n.Off1;
  const char* b = p + n.Off2;
  for (; p <= last; p += 16, a += 16, b += 16) {
    const __m128i x = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), o1), b1);
    const __m128i y = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), o2), b2);
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_and_si128(x, y)));
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q <= last ? q : nullptr;
    }
  }
  return nullptr;
}

const char* FindIrregularSse2(const char* p, const char* end) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(26);
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i bad =
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
    const unsigned m = unsigned(_mm_movemask_epi8(bad));
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return end;
}

const char* FindPairOrIrregularSse2(const char* p, const char* end, size_t len, const BytePair& n) {
  // Candidates start before stop, so that the whole term fits.
  const char* stop = p + (size_t(end - p) >= len ? size_t(end - p) - len + 1 : 0);
  const __m128i b1 = _mm_set1_epi8(char(n.Byte1)), o1 = _mm_set1_epi8(char(n.Or1));
  const __m128i b2 = _mm_set1_epi8(char(n.Byte2)), o2 = _mm_set1_epi8(char(n.Or2));
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(26);
  // Past stop the pair loads could leave the padding: only the bytes are checked there.
  for (; p < stop; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i odd =
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
    const __m128i x =
        _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n.Off1)), o1), b1);
    const __m128i y =
        _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n.Off2)), o2), b2);
    unsigned pair = unsigned(_mm_movemask_epi8(_mm_and_si128(x, y)));
    if (p + 16 > stop) pair &= p >= stop ? 0u : (1u << (stop - p)) - 1;
    const unsigned m = pair | unsigned(_mm_movemask_epi8(odd));
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return p < end ? FindIrregularSse2(p, end) : end;
}
#endif

const Kernels kScalar = {"scalar", FindPairScalar, FindIrregularScalar, FindPairOrIrregularScalar, StructureScalar};
#ifdef TV_HAVE_X86
const Kernels kSse2 = {"sse2", FindPairSse2, FindIrregularSse2, FindPairOrIrregularSse2, StructureSse2};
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
  static const Kernels& best = Avx2Kernels() ? *Avx2Kernels() : Sse2Kernels();
  return best;
}

}  // namespace tv::scan
