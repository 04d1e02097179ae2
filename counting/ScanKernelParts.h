// What the SSE2 kernels (ScanKernels.cpp) and the AVX2 ones
// (ScanKernelsAvx2.cpp) share: the bit helpers and the search loops, written
// once over a vector type. Internal to counting/.
//
// Each unit is built for its own instruction set, so everything here has
// internal linkage and each unit keeps its own copy: an inline function that
// the linker could take from the AVX2 unit would carry its instructions into
// code that runs without them.
//
// Ops, given by each unit: a vector V of Ops::kWidth bytes (16 or 32) and
//   V Load(const char*)  unaligned          V Splat(char)
//   V Eq(V, V)  bytewise 0xff or 0          V Or(V, V), And(V, V)
//   V AndNot(V a, V b)  ~a & b              uint32_t Mask(V)  the top bits
#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/RecordBytes.h"
#include "counting/ScanKernels.h"

namespace tv::scan {
namespace {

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

// Where the candidates for a term of termSize bytes in [p, end) stop: those
// before it leave room for the whole term.
inline const char* CandidateStop(const char* p, const char* end, size_t termSize) {
  return p + (size_t(end - p) >= termSize ? size_t(end - p) - termSize + 1 : 0);
}

// The slow bytes among the kWidth at q: a byte 26, or a CR whose next byte is
// no LF.
template <class Ops>
inline typename Ops::V SlowBytes(const char* q) {
  const typename Ops::V v = Ops::Load(q), next = Ops::Load(q + 1);
  return Ops::Or(Ops::AndNot(Ops::Eq(next, Ops::Splat('\n')), Ops::Eq(v, Ops::Splat('\r'))),
                 Ops::Eq(v, Ops::Splat(kEndOfFileByte)));
}

template <class Ops>
inline uint32_t SlowMask(const char* q) {
  return Ops::Mask(SlowBytes<Ops>(q));
}

// A pair's bytes, spread once per call.
template <class Ops>
struct PairBytes {
  explicit PairBytes(const BytePair& pair)
      : B1(Ops::Splat(char(pair.Byte1))),
        O1(Ops::Splat(char(pair.Or1))),
        B2(Ops::Splat(char(pair.Byte2))),
        O2(Ops::Splat(char(pair.Or2))) {}
  typename Ops::V B1, O1, B2, O2;
};

// Bit i set when the pair matches with its first byte at a + i and its second
// at b + i.
template <class Ops>
inline uint32_t PairMask(const char* a, const char* b, const PairBytes<Ops>& v) {
  return Ops::Mask(Ops::And(Ops::Eq(Ops::Or(Ops::Load(a), v.O1), v.B1), Ops::Eq(Ops::Or(Ops::Load(b), v.O2), v.B2)));
}

// From a window at p with a mask not 0: the first byte its mask marks, or
// `end` when that lies at or past end.
inline const char* FirstOf(const char* p, uint64_t mask, const char* end) {
  const char* q = p + __builtin_ctzll(mask);
  return q < end ? q : end;
}

// The same for a candidate, which may be `last` itself; nullptr past it.
inline const char* CandidateOf(const char* p, uint64_t mask, const char* last) {
  const char* q = p + __builtin_ctzll(mask);
  return q <= last ? q : nullptr;
}

// The loops below take Turn vectors a turn where they can (1 or 2): with
// wider vectors the loop is bound by loads, not by its branch.

template <class Ops, int Turn>
const char* FindPairWith(const char* p, const char* last, const BytePair& pair) {
  constexpr size_t W = Ops::kWidth;
  const PairBytes<Ops> v(pair);
  const char* a = p + pair.Off1;
  const char* b = p + pair.Off2;
  if constexpr (Turn == 2) {
    for (; p + W <= last; p += 2 * W, a += 2 * W, b += 2 * W) {
      const uint64_t m = PairMask(a, b, v) | uint64_t(PairMask(a + W, b + W, v)) << W;
      if (m) return CandidateOf(p, m, last);
    }
  }
  for (; p <= last; p += W, a += W, b += W)
    if (const uint64_t m = PairMask(a, b, v)) return CandidateOf(p, m, last);
  return nullptr;
}

template <class Ops>
const char* FindSlowByteWith(const char* p, const char* end) {
  for (; p < end; p += Ops::kWidth)
    if (const uint64_t m = SlowMask<Ops>(p)) return FirstOf(p, m, end);
  return end;
}

template <class Ops, int Turn>
const char* FindPairOrSlowByteWith(const char* p, const char* end, size_t termSize, const BytePair& pair) {
  constexpr size_t W = Ops::kWidth;
  const char* stop = CandidateStop(p, end, termSize);
  const PairBytes<Ops> v(pair);
  // Past stop the pair loads could leave the padding: only the bytes are
  // checked there.
  if constexpr (Turn == 2) {
    for (; p + 2 * W <= stop; p += 2 * W) {
      const uint64_t lo = PairMask(p + pair.Off1, p + pair.Off2, v) | SlowMask<Ops>(p);
      const uint64_t hi = PairMask(p + W + pair.Off1, p + W + pair.Off2, v) | SlowMask<Ops>(p + W);
      if (lo | hi) return FirstOf(p, lo | hi << W, end);
    }
  }
  for (; p < stop; p += W) {
    uint64_t pairs = PairMask(p + pair.Off1, p + pair.Off2, v);
    if (p + W > stop) pairs &= Below(size_t(stop - p));
    if (const uint64_t m = pairs | SlowMask<Ops>(p)) return FirstOf(p, m, end);
  }
  return p < end ? FindSlowByteWith<Ops>(p, end) : end;
}

// A Structure kernel from the mask of `Width` bytes (a divisor of 64): bit i
// of lane(q) set when q[i] is an LF, "[", "]" or slow byte.
template <size_t Width, class Lane>
size_t StructureBy(const char* p, size_t size, uint32_t* offsets, Lane lane) {
  static_assert(64 % Width == 0);
  uint32_t* out = offsets;
  for (size_t at = 0; at < size; at += 64) {
    uint64_t m = 0;
    for (size_t i = 0; i < 64; i += Width) m |= uint64_t(lane(p + at + i)) << i;
    out = Flatten(m & Below(size - at), uint32_t(at), out);
  }
  return size_t(out - offsets);
}

template <class Ops>
size_t StructureWith(const char* p, size_t size, uint32_t* offsets) {
  const typename Ops::V nl = Ops::Splat('\n'), open = Ops::Splat('['), close = Ops::Splat(']');
  return StructureBy<Ops::kWidth>(p, size, offsets, [&](const char* q) {
    const typename Ops::V v = Ops::Load(q);
    return Ops::Mask(Ops::Or(Ops::Or(Ops::Or(Ops::Eq(v, nl), Ops::Eq(v, open)), Ops::Eq(v, close)), SlowBytes<Ops>(q)));
  });
}

// The four kernels of one vector type.
template <class Ops, int Turn>
constexpr Kernels KernelsWith(const char* name) {
  return {name, FindPairWith<Ops, Turn>, FindSlowByteWith<Ops>, FindPairOrSlowByteWith<Ops, Turn>, StructureWith<Ops>};
}

}  // namespace
}  // namespace tv::scan
