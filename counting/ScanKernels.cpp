#include "counting/ScanKernels.h"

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

inline bool SlowByteAt(const char* q) { return *q == kEndOfFileByte || (*q == '\r' && q[1] != '\n'); }

const char* FindSlowByteScalar(const char* p, const char* end) {
  for (; p < end; ++p)
    if (SlowByteAt(p)) return p;
  return end;
}

const char* FindPairOrSlowByteScalar(const char* p, const char* end, size_t termSize, const BytePair& pair) {
  // Candidates start before stop, so that the whole term fits.
  const char* stop = p + (size_t(end - p) >= termSize ? size_t(end - p) - termSize + 1 : 0);
  for (; p < end; ++p)
    if (SlowByteAt(p) || (p < stop && PairAt(p, pair))) return p;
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

// The low `count` bits set.
inline uint64_t Below(size_t count) { return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1; }

size_t StructureScalar(const char* p, size_t size, uint32_t* offsets) {
  uint32_t* out = offsets;
  for (size_t at = 0; at < size; at += 64) {
    uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i) {
      const char c = p[at + i];
      if (c == '\n' || c == '[' || c == ']' || SlowByteAt(p + at + i)) m |= uint64_t(1) << i;
    }
    out = Flatten(m & Below(size - at), uint32_t(at), out);
  }
  return size_t(out - offsets);
}

#ifdef TV_HAVE_X86
size_t StructureSse2(const char* p, size_t size, uint32_t* offsets) {
  const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eof = _mm_set1_epi8(kEndOfFileByte);
  const __m128i open = _mm_set1_epi8('['), close = _mm_set1_epi8(']');
  uint32_t* out = offsets;
  for (size_t at = 0; at < size; at += 64) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * i + 1));
      const __m128i slow =
          _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, nl), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
      const __m128i br = _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close));
      const __m128i any = _mm_or_si128(_mm_or_si128(slow, br), _mm_cmpeq_epi8(v, nl));
      m |= uint64_t(uint16_t(_mm_movemask_epi8(any))) << (16 * i);
    }
    out = Flatten(m & Below(size - at), uint32_t(at), out);
  }
  return size_t(out - offsets);
}

const char* FindPairSse2(const char* p, const char* last, const BytePair& pair) {
  const __m128i b1 = _mm_set1_epi8(char(pair.Byte1)), o1 = _mm_set1_epi8(char(pair.Or1));
  const __m128i b2 = _mm_set1_epi8(char(pair.Byte2)), o2 = _mm_set1_epi8(char(pair.Or2));
  const char* a = p + pair.Off1;
  const char* b = p + pair.Off2;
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

const char* FindSlowByteSse2(const char* p, const char* end) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(kEndOfFileByte);
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i slow =
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
    const unsigned m = unsigned(_mm_movemask_epi8(slow));
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return end;
}

const char* FindPairOrSlowByteSse2(const char* p, const char* end, size_t termSize, const BytePair& pair) {
  // Candidates start before stop, so that the whole term fits.
  const char* stop = p + (size_t(end - p) >= termSize ? size_t(end - p) - termSize + 1 : 0);
  const __m128i b1 = _mm_set1_epi8(char(pair.Byte1)), o1 = _mm_set1_epi8(char(pair.Or1));
  const __m128i b2 = _mm_set1_epi8(char(pair.Byte2)), o2 = _mm_set1_epi8(char(pair.Or2));
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(kEndOfFileByte);
  // Past stop the pair loads could leave the padding: only the bytes are checked there.
  for (; p < stop; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i slow =
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
    const __m128i x =
        _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pair.Off1)), o1), b1);
    const __m128i y =
        _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pair.Off2)), o2), b2);
    unsigned pairs = unsigned(_mm_movemask_epi8(_mm_and_si128(x, y)));
    if (p + 16 > stop) pairs &= p >= stop ? 0u : (1u << (stop - p)) - 1;
    const unsigned m = pairs | unsigned(_mm_movemask_epi8(slow));
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return p < end ? FindSlowByteSse2(p, end) : end;
}
#endif

const Kernels kScalar = {"scalar", FindPairScalar, FindSlowByteScalar, FindPairOrSlowByteScalar, StructureScalar};
#ifdef TV_HAVE_X86
const Kernels kSse2 = {"sse2", FindPairSse2, FindSlowByteSse2, FindPairOrSlowByteSse2, StructureSse2};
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
