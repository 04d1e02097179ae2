#include "counting/Scanner.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

void ScanResult::StartRun(const MatchTerms& terms, DateValue date) {
  Settle();
  runDate_ = date;
  runCounts_ = !terms.Days || terms.Days->Holds(date) ? 1 : 0;
  if (runCounts_ && date > HighDate) HighDate = date;
}

void ScanResult::Settle() const {
  if (Hits == runStart_) return;
  days_.Add(runDate_, Hits - runStart_);
  runStart_ = Hits;
}

void ScanResult::Add(const ScanResult& other) {
  Settle();
  Hits += other.Hits;
  runStart_ = Hits;
  HighDate = std::max(HighDate, other.HighDate);
  days_.Merge(other.Days());
}

void ScanResult::Subtract(const ScanResult& other) {
  Settle();
  Hits -= other.Hits;
  runStart_ = Hits;
  days_.Subtract(other.Days());
}

ScanResult PlainScanner::Scan(ByteSource& source, const MatchTerms& terms) {
  return ReportingDamage(source, [&] { return ScanRecords(source, terms); });
}

ScanResult PlainScanner::ScanRecords(ByteSource& source, const MatchTerms& terms) {
  ScanResult r;
  RecordReader reader(source, blockSize_);
  std::string record;
  while (reader.Next(record)) {
    for (char& c : record) c = AsciiUpper(c);
    if (!IsHit(terms, record)) continue;
    r.Take(terms, ExtractLogDate(record));
  }
  return r;
}

}  // namespace tv
