// The scan of one file by the fast scanner: regions of whole lines read where
// they lie in the buffer, and lines too long for the buffer handed over piece
// by piece. Internal to counting/.
#pragma once

#include <cstdint>

#include "counting/DateDecoder.h"
#include "counting/Match.h"
#include "counting/Needle.h"
#include "counting/ScanKernels.h"
#include "counting/Scanner.h"
#include "counting/SlowRecord.h"

namespace tv::scan {

class FileScan {
 public:
  // terms: upper-cased, neither holding a CR, LF or byte 26; kept by reference.
  FileScan(const Kernels& kernels, const MatchTerms& terms);

  // Counts the records of [s, e): whole lines, the last one maybe without its
  // LF at the end of the file, where e[0] must not be an LF; kReadPastEnd
  // bytes after e are readable. False when a byte 26 ended the file.
  bool Region(const char* s, const char* e);

  // A line longer than the buffer: BeginLong, its bytes in pieces (no LF among
  // them), EndLong, which counts the record and is false when it ended the file.
  void BeginLong() { slow_.Begin(); }
  void FeedLong(const char* p, size_t size) { slow_.Feed(p, size); }
  bool LongEndsFile() const { return slow_.EndsFile(); }
  bool EndLong() {
    TakeSlow();
    return !slow_.EndsFile();
  }

  // The hits and latest date of the records counted so far.
  ScanResult Result;

 private:
  // Offsets for this many bytes are taken at a time, so they are read back
  // while still in cache; offsets_ is sized for one chunk.
  static constexpr size_t kChunk = 16384;
  static_assert(kChunk <= kMaxStructureBytes);
  // The way of search (line walk or candidate jumps) is chosen again after
  // each stretch of this many bytes, from the hits of the last one: short
  // enough to follow a change of density inside a file, long enough that the
  // choosing costs nothing measurable.
  static constexpr ptrdiff_t kStretch = 32768;
  // A stretch with more than one hit per this many bytes is dense: walking
  // every line then costs less than finding each candidate.
  static constexpr int64_t kDenseBytesPerHit = 1024;

  void Take(DateValue d, const char* rs, const char* re) {
    Result.Take(terms_, d, std::string_view(rs, size_t(re - rs)));
  }
  void TakeSlow();
  bool SlowLine(const char* ls, const char* le);
  template <bool Filter>
  bool WalkLines(const char* s, const char* e);
  bool TermRecords(const char* s, const char* e);

  const Kernels& kernels_;        // the search loops for everything read in place
  const MatchTerms& terms_;       // the days hits count on
  const Needle main_;             // term 1, or term 2 when term 1 is empty: the one searched for first
  const Needle other_;            // term 2 when term 1 is not empty, else empty: tested in the lines main_ is in
  uint32_t offsets_[kChunk + 8];  // WalkLines' scratch: one Structure call writes up to kChunk + 8
  bool dense_ = false;            // the last stretch was dense: WalkLines, not TermRecords, for the next
  SlowRecord slow_;               // the slow line or long line being read
  DateDecoder dates_;             // one per file: its cache holds the day of the last record decoded
};

}  // namespace tv::scan
