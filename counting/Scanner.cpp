#include "counting/Scanner.h"

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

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
