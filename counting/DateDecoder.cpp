#include "counting/DateDecoder.h"

#include "platform/Text.h"

namespace tv::scan {

DateValue DateDecoder::OfUnusualStamp(const char* s, size_t size) {
  // A folded stand-in line with the same first brackets and the same stamp:
  // "[", the stamp and, after a whole stamp, the "]" that follows it somewhere
  // in the record (a shorter stamp holds its "]" already).
  char line[kStampSize + 2];
  line[0] = '[';
  for (size_t i = 0; i < size; ++i) line[1 + i] = AsciiUpper(s[i]);
  line[1 + size] = ']';
  return ExtractLogDate(std::string_view(line, size + 1 + (size == kStampSize ? 1 : 0)));
}

}  // namespace tv::scan
