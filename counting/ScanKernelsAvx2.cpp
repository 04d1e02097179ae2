// Built with -mavx2 on x86; only reached after a run-time check.
#include "counting/ScanKernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace tv::scan {
namespace {

inline unsigned PairMask(const char* a, const char* b, __m256i b1, __m256i o1, __m256i b2, __m256i o2) {
  const __m256i x = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), o1), b1);
  const __m256i y = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), o2), b2);
  return unsigned(_mm256_movemask_epi8(_mm256_and_si256(x, y)));
}

const char* FindPairAvx2(const char* p, const char* last, const BytePair& pair) {
  const __m256i b1 = _mm256_set1_epi8(char(pair.Byte1)), o1 = _mm256_set1_epi8(char(pair.Or1));
  const __m256i b2 = _mm256_set1_epi8(char(pair.Byte2)), o2 = _mm256_set1_epi8(char(pair.Or2));
  const char* a = p + pair.Off1;
  const char* b = p + pair.Off2;
  // Two vectors a turn: the loop is bound by loads, not by the branch.
  for (; p + 32 <= last; p += 64, a += 64, b += 64) {
    const unsigned m0 = PairMask(a, b, b1, o1, b2, o2);
    const unsigned m1 = PairMask(a + 32, b + 32, b1, o1, b2, o2);
    if (m0 | m1) {
      const uint64_t m = uint64_t(m0) | (uint64_t(m1) << 32);
      const char* q = p + __builtin_ctzll(m);
      return q <= last ? q : nullptr;
    }
  }
  for (; p <= last; p += 32, a += 32, b += 32) {
    const unsigned m = PairMask(a, b, b1, o1, b2, o2);
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q <= last ? q : nullptr;
    }
  }
  return nullptr;
}

const char* FindSlowByteAvx2(const char* p, const char* end) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), eof = _mm256_set1_epi8(kEndOfFileByte);
  for (; p < end; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i slow = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(v, cr)),
                                         _mm256_cmpeq_epi8(v, eof));
    const unsigned m = unsigned(_mm256_movemask_epi8(slow));
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return end;
}

const char* FindPairOrSlowByteAvx2(const char* p, const char* end, size_t termSize, const BytePair& pair) {
  // Candidates start before stop, so that the whole term fits.
  const char* stop = p + (size_t(end - p) >= termSize ? size_t(end - p) - termSize + 1 : 0);
  const __m256i b1 = _mm256_set1_epi8(char(pair.Byte1)), o1 = _mm256_set1_epi8(char(pair.Or1));
  const __m256i b2 = _mm256_set1_epi8(char(pair.Byte2)), o2 = _mm256_set1_epi8(char(pair.Or2));
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), eof = _mm256_set1_epi8(kEndOfFileByte);
  const auto slowMask = [&](const char* q) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    return unsigned(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(v, cr)), _mm256_cmpeq_epi8(v, eof))));
  };
  // Two vectors a turn while the pair fits; past stop the pair loads could
  // leave the padding, so only the bytes are checked there.
  for (; p + 64 <= stop; p += 64) {
    const uint64_t lo = PairMask(p + pair.Off1, p + pair.Off2, b1, o1, b2, o2) | slowMask(p);
    const uint64_t hi = PairMask(p + 32 + pair.Off1, p + 32 + pair.Off2, b1, o1, b2, o2) | slowMask(p + 32);
    if (lo | hi) {
      const char* q = p + __builtin_ctzll(lo | (hi << 32));
      return q < end ? q : end;
    }
  }
  for (; p < stop; p += 32) {
    unsigned pairs = PairMask(p + pair.Off1, p + pair.Off2, b1, o1, b2, o2);
    if (p + 32 > stop) pairs &= (1u << (stop - p)) - 1;
    const unsigned m = pairs | slowMask(p);
    if (m) {
      const char* q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return p < end ? FindSlowByteAvx2(p, end) : end;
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

size_t StructureAvx2(const char* p, size_t size, uint32_t* offsets) {
  const __m256i nl = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), eof = _mm256_set1_epi8(kEndOfFileByte);
  const __m256i open = _mm256_set1_epi8('['), close = _mm256_set1_epi8(']');
  uint32_t* out = offsets;
  for (size_t at = 0; at < size; at += 64) {
    uint64_t m = 0;
    for (int i = 0; i < 2; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32 * i));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32 * i + 1));
      const __m256i slow = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(next, nl), _mm256_cmpeq_epi8(v, cr)),
                                           _mm256_cmpeq_epi8(v, eof));
      const __m256i br = _mm256_or_si256(_mm256_cmpeq_epi8(v, open), _mm256_cmpeq_epi8(v, close));
      const __m256i any = _mm256_or_si256(_mm256_or_si256(slow, br), _mm256_cmpeq_epi8(v, nl));
      m |= uint64_t(uint32_t(_mm256_movemask_epi8(any))) << (32 * i);
    }
    out = Flatten(m & Below(size - at), uint32_t(at), out);
  }
  return size_t(out - offsets);
}

const Kernels kAvx2 = {"avx2", FindPairAvx2, FindSlowByteAvx2, FindPairOrSlowByteAvx2, StructureAvx2};

}  // namespace

const Kernels* Avx2KernelsIfBuilt() { return &kAvx2; }

}  // namespace tv::scan

#else

namespace tv::scan {
const Kernels* Avx2KernelsIfBuilt() { return nullptr; }
}  // namespace tv::scan

#endif
