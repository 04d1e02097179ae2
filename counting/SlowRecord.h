// The exact slow path of the fast scanner: one slow line (or a line too long
// for the buffer) read as the plain record reader reads it. Internal to
// counting/.
#pragma once

#include <string>

#include "counting/DateDecoder.h"
#include "counting/Match.h"
#include "counting/Needle.h"
#include "counting/ScanKernels.h"

namespace tv::scan {

// One record taken from its raw line bytes (without the LF), fed in one or
// more pieces: CRs dropped, cut at a byte 26. Keeps only what the hit test and
// the date need, and with hit rules the record itself up to kMaxRuledRecord
// bytes, so a line of any length takes bounded memory.
class SlowRecord {
 public:
  SlowRecord(const MatchTerms& terms, const Kernels& kernels);

  // Starts a new record; every piece fed until the next Begin belongs to it.
  void Begin();
  // The next size bytes of the line, none of them its LF.
  void Feed(const char* p, size_t size);

  // A byte 26 first in the record, or a second one in the skipped rest of its
  // line, ended the file: no record follows this one.
  bool EndsFile() const { return endsFile_; }
  bool IsHit() const {
    return started_ && !absent_ && (terms_.Term1.empty() || found1_) && (terms_.Term2.empty() || found2_);
  }
  // With hit rules: the record's bytes, folded or not, unless it was longer
  // than kMaxRuledRecord.
  bool TooLongForRules() const { return tooLong_; }
  std::string_view Record() const { return record_; }
  // The record's date; throws ConversionError as ExtractLogDate does.
  DateValue Date(DateDecoder& dates) const {
    if (bracket_ != Bracket::Open || !closed_) return 0;
    return dates.OfStamp(stamp_.data(), stamp_.size());
  }

 private:
  // Where the record stands on its first brackets.
  enum class Bracket {
    None,  // neither "[" nor "]" seen yet
    Open,  // the first of them was a "[": the stamp follows it
    Dead,  // the first of them was a "]": the record has no date
  };

  // A piece is searched where it lies, without copying, when it is long
  // against the seam copied for it: keep_ bytes from its start, joined to the
  // carry of the last piece. More than keep_ bytes, since the seam and the
  // next carry each take keep_ bytes from it; the fixed part pays for the
  // kernels' start-up on short pieces.
  static constexpr size_t kInPlaceSeamFactor = 4;
  static constexpr size_t kInPlaceFixed = 64;
  bool SearchInPlace(const char* p, size_t size) const;

  void ScanBrackets(std::string_view bytes);
  void Keep(const char* p, size_t size);

  const MatchTerms& terms_;     // the caller's, upper-cased, neither holding a CR, LF or byte 26
  const Kernels& kernels_;      // the search loops for the in-place pieces
  const Needle term1_, term2_;  // the terms as searched in place
  const size_t keep_;           // the longest term less one (at least 0): enough to see a term across pieces

  bool started_ = false;             // a piece with at least one byte came since Begin
  bool absent_ = false;              // the line starts with a byte 26: there is no record
  bool cut_ = false;                 // a byte 26 ended the record; the rest of the line is skipped
  bool endsFile_ = false;            // see EndsFile()
  bool found1_ = false;              // term 1 seen in the record so far
  bool found2_ = false;              // term 2 seen in the record so far
  bool closed_ = false;              // a "]" came after the first "[" (only when bracket_ is Open)
  Bracket bracket_ = Bracket::None;  // see Bracket
  // The first up to kStampSize record bytes after the first "[", folded or not
  // (only when bracket_ is Open).
  std::string stamp_;
  std::string carry_;      // the last up to keep_ record bytes, folded: the seam with the next piece
  std::string text_;       // scratch: carry_ plus the folded record bytes of the current piece
  const bool keepRecord_;  // the terms have rules: record_ is kept
  bool tooLong_ = false;   // the record grew past kMaxRuledRecord: record_ is dropped
  std::string record_;     // the record so far, with rules
};

}  // namespace tv::scan
