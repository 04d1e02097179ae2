// Built with -mavx2 on x86; only reached after a run-time check.
#include "counting/ScanKernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "counting/ScanKernelParts.h"

namespace tv::scan {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr size_t kWidth = 32;
  static V Load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static V Splat(char c) { return _mm256_set1_epi8(c); }
  static V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static uint32_t Mask(V v) { return uint32_t(_mm256_movemask_epi8(v)); }
};

// Two vectors a turn.
constexpr Kernels kAvx2 = KernelsWith<Avx2, 2>("avx2");

}  // namespace

const Kernels* Avx2KernelsIfBuilt() { return &kAvx2; }

}  // namespace tv::scan

#else

namespace tv::scan {
const Kernels* Avx2KernelsIfBuilt() { return nullptr; }
}  // namespace tv::scan

#endif
