/*
 * Reads one line, given in pieces, and gathers what decides whether it is a hit and what its date
 * is. Begin resets the state, Feed takes each piece, and the accessors are read after the last
 * one. Feed searches long pieces without CR or byte 26 where they lie and copies the others byte
 * by byte. Both paths leave the same kind of state, with the folded tail in carry_, so a term
 * split between pieces is still found.
 */
#include "counting/SlowRecord.h"

#include <algorithm>
#include <cstring>

#include "counting/RecordBytes.h"
#include "platform/Text.h"

namespace tv::scan {

// The size_t(1) stops keep_ from wrapping below zero when both terms are empty. Terms of 5 and 9
// bytes give keep_ 8, the most a split term can leave in earlier pieces. The terms and kernels are
// held by reference and must outlive this object.
SlowRecord::SlowRecord(const MatchTerms& terms, const Kernels& kernels)
    : terms_(terms),
      kernels_(kernels),
      term1_(MakeNeedle(terms.Term1)),
      term2_(MakeNeedle(terms.Term2)),
      keep_(std::max({terms.Term1.size(), terms.Term2.size(), size_t(1)}) - 1),
      keepRecord_(terms.Rules != nullptr) {}

void SlowRecord::Begin() {
  started_ = absent_ = cut_ = endsFile_ = found1_ = found2_ = closed_ = false;
  bracket_ = Bracket::None;
  stamp_.clear();
  carry_.clear();
  record_.clear();
  tooLong_ = false;
}

void SlowRecord::Keep(const char* p, size_t size) {
  if (!keepRecord_ || tooLong_) return;
  // Written as a subtraction so that it cannot overflow; record_ never exceeds the limit.
  if (size > kMaxRuledRecord - record_.size()) {
    tooLong_ = true;
    // The swap frees the memory, which clear() need not do.
    std::string().swap(record_);
    return;
  }
  record_.append(p, size);
}

bool SlowRecord::SearchInPlace(const char* p, size_t size) const {
  // A CR last in the piece could be lone or the CR of a CR LF; only the
  // copying path decides that byte by byte.
  return size > kInPlaceSeamFactor * keep_ + kInPlaceFixed && p[size - 1] != '\r' &&
         kernels_.FindSlowByte(p, p + size) == p + size;
}

void SlowRecord::Feed(const char* p, size_t size) {
  if (size == 0 || endsFile_) return;
  if (!started_) {
    started_ = true;
    if (p[0] == kEndOfFileByte) {
      absent_ = endsFile_ = true;
      return;
    }
  }
  // Past the cut only another byte 26 matters, and it may come in a later piece.
  if (cut_) {
    if (std::memchr(p, kEndOfFileByte, size)) endsFile_ = true;
    return;
  }
  if (SearchInPlace(p, size)) {
    // Only the seam with the last piece is copied.
    text_.assign(carry_);
    // For "ERROR" split as "ER" and "ROR", the carry ends in "ER" and the seam completes it. Terms
    // wholly inside the piece are left to FindTerm.
    for (size_t i = 0; i < keep_; ++i) text_.push_back(AsciiUpper(p[i]));
    const std::string_view seam(text_);
    if (!found1_ && !terms_.Term1.empty())
      found1_ = seam.find(terms_.Term1) != std::string_view::npos || FindTerm(kernels_, term1_, p, p + size);
    if (!found2_ && !terms_.Term2.empty())
      found2_ = seam.find(terms_.Term2) != std::string_view::npos || FindTerm(kernels_, term2_, p, p + size);
    ScanBrackets(std::string_view(p, size));
    Keep(p, size);
    carry_.clear();
    for (size_t i = size - keep_; i < size; ++i) carry_.push_back(AsciiUpper(p[i]));
    return;
  }
  text_.assign(carry_);
  // Bytes before this index were fed with earlier pieces, so brackets and record take only what
  // follows.
  const size_t fresh = text_.size();
  for (size_t i = 0; i < size; ++i) {
    const char c = p[i];
    if (c == '\r') continue;
    if (c == kEndOfFileByte) {
      cut_ = true;
      if (std::memchr(p + i + 1, kEndOfFileByte, size - i - 1)) endsFile_ = true;
      break;
    }
    text_.push_back(AsciiUpper(c));
  }
  const std::string_view all(text_);
  if (!found1_ && !terms_.Term1.empty()) found1_ = all.find(terms_.Term1) != std::string_view::npos;
  if (!found2_ && !terms_.Term2.empty()) found2_ = all.find(terms_.Term2) != std::string_view::npos;
  ScanBrackets(all.substr(fresh));
  Keep(text_.data() + fresh, text_.size() - fresh);
  // The tail is cut from carry and piece together, so a term spread over several tiny pieces still
  // joins up.
  carry_.assign(all.substr(all.size() - std::min(all.size(), keep_)));
}

// bytes: the next record bytes, folded or not; only the brackets are looked at
// here, and the stamp is folded when it is decoded.
void SlowRecord::ScanBrackets(std::string_view bytes) {
  // Stays 0 when the "[" came in an earlier piece, since the stamp then goes on from the first
  // byte.
  size_t i = 0;
  if (bracket_ == Bracket::None) {
    const size_t j = bytes.find_first_of("[]");
    if (j == std::string_view::npos) return;
    if (bytes[j] == ']') {
      bracket_ = Bracket::Dead;
      return;
    }
    bracket_ = Bracket::Open;
    i = j + 1;
  }
  if (bracket_ != Bracket::Open) return;
  if (stamp_.size() < DateDecoder::kStampSize) stamp_.append(bytes.substr(i, DateDecoder::kStampSize - stamp_.size()));
  // Searched apart from the stamp, because the "]" may lie beyond the bytes kept for it.
  if (!closed_) closed_ = bytes.find(']', i) != std::string_view::npos;
}

}  // namespace tv::scan
