#include "counting/LogFields.h"

#include <cstring>

namespace tv {

namespace {

// The closing quote of a quoted text whose first byte is at `from`, or `end`
// when the record ends first. A backslash escapes the byte after it, so a
// quote closes the text only after an even run of backslashes. Each run is
// counted once, so the search stays linear however the bytes fall.
const char* ClosingQuote(const char* from, const char* end) {
  const char* p = from;
  while (p < end) {
    const void* found = std::memchr(p, '"', size_t(end - p));
    if (!found) return end;
    const char* quote = static_cast<const char*>(found);
    const char* q = quote;
    while (q > from && q[-1] == '\\') --q;
    if ((quote - q) % 2 == 0) return quote;
    p = quote + 1;
  }
  return end;
}

// The status after the request: spaces, then one to nine digits ending at a
// space or the record's end.
std::optional<int> ReadStatus(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  int value = 0, digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 9) return std::nullopt;
    value = value * 10 + (*p - '0');
  }
  if (digits == 0 || (p < end && *p != ' ')) return std::nullopt;
  return value;
}

}  // namespace

LogFields ReadLogFields(std::string_view record) {
  LogFields fields;
  const char* const begin = record.data();
  const char* const end = begin + record.size();
  fields.Client = record;
  if (record.empty()) return fields;

  if (const void* space = std::memchr(begin, ' ', record.size())) {
    fields.Client = std::string_view(begin, size_t(static_cast<const char*>(space) - begin));
  }

  const void* open = std::memchr(begin, '"', record.size());
  if (!open) return fields;
  const char* const requestStart = static_cast<const char*>(open) + 1;
  const char* const requestEnd = ClosingQuote(requestStart, end);
  if (requestEnd == end) return fields;  // a request cut off: nothing after it
  fields.Status = ReadStatus(requestEnd + 1, end);

  // The quoted texts after the request, one after another; the last is the
  // user agent.
  const char* p = requestEnd + 1;
  while (p < end) {
    const void* next = std::memchr(p, '"', size_t(end - p));
    if (!next) break;
    const char* const textStart = static_cast<const char*>(next) + 1;
    const char* const textEnd = ClosingQuote(textStart, end);
    fields.UserAgent = std::string_view(textStart, size_t(textEnd - textStart));
    p = textEnd == end ? end : textEnd + 1;
  }
  return fields;
}

}  // namespace tv
