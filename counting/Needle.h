// A match term as the fast scanner searches for it: the two byte offsets its
// candidates are found by, and the exact folded comparison that confirms them.
// Internal to counting/.
#pragma once

#include <string>
#include <string_view>

#include "counting/ScanKernels.h"
#include "platform/Text.h"

namespace tv::scan {

struct Needle {
  // Upper-cased, as a record is compared after folding; empty for no term.
  std::string Term;
  // Two offsets inside Term, at its rarest bytes in access logs (both 0 for an
  // empty term); the second is at a byte value unlike the first when the term
  // has one.
  BytePair Pair;
};

// term is upper-cased already.
Needle MakeNeedle(const std::string& term);

// No record holds a CR, an LF or a byte 26, so a term with one of them never
// matches.
inline bool CanBeInRecord(const std::string& term) {
  constexpr char kNeverInRecord[] = {'\r', '\n', kEndOfFileByte};
  return term.find_first_of(std::string_view(kNeverInRecord, sizeof kNeverInRecord)) == std::string::npos;
}

// p holds the term's bytes in either ASCII case.
inline bool EqualFolded(const char* p, const std::string& term) {
  for (size_t k = 0; k < term.size(); ++k)
    if (AsciiUpper(p[k]) != term[k]) return false;
  return true;
}

// First folded occurrence of the needle's term in [p, e), or nullptr; the
// kernels' read-ahead after e must be readable.
inline const char* FindTerm(const Kernels& kernels, const Needle& needle, const char* p, const char* e) {
  const size_t termSize = needle.Term.size();
  if (size_t(e - p) < termSize) return nullptr;
  const char* last = e - termSize;
  while (p <= last) {
    const char* q = kernels.FindPair(p, last, needle.Pair);
    if (!q) return nullptr;
    if (EqualFolded(q, needle.Term)) return q;
    p = q + 1;
  }
  return nullptr;
}

}  // namespace tv::scan
