// The date of a record the fast scanner reads in place: the same value as
// ExtractLogDate on the folded record, with a quick path for the usual digits
// and a one-day cache. Internal to counting/.
#pragma once

#include <algorithm>
#include <cstring>

#include "counting/Match.h"
#include "platform/Text.h"

namespace tv::scan {

class DateDecoder {
 public:
  // Bytes from the "[" of a stamp to the first "]": "dd/Mon/yyyy".
  static constexpr size_t kStampSize = 11;

  // The date of the record [s, e), which holds no slow byte and no line end.
  DateValue OfRecord(const char* s, const char* e) {
    const size_t size = size_t(e - s);
    const char* open = static_cast<const char*>(std::memchr(s, '[', size));
    if (!open || std::memchr(s, ']', size_t(open - s))) return 0;
    const char* stamp = open + 1;
    if (!std::memchr(stamp, ']', size_t(e - stamp))) return 0;
    return OfStamp(stamp, std::min(kStampSize, size_t(e - stamp)));
  }

  // The date of a record from the up to kStampSize bytes after its first "[",
  // given that a "]" comes after that "[" and none before it; size is less
  // than kStampSize only where the record ends sooner.
  DateValue OfStamp(const char* s, size_t size) {
    if (size == kStampSize) {
      const int month = Month(s + 3);
      if (month == 0) return 0;
      if (Digit(s[7]) && Digit(s[8]) && Digit(s[9]) && Digit(s[10]) && Digit(s[1]) && (Digit(s[0]) || s[0] == ' ')) {
        const int year = (s[7] - '0') * 1000 + (s[8] - '0') * 100 + (s[9] - '0') * 10 + (s[10] - '0');
        const int day = (s[0] == ' ' ? 0 : (s[0] - '0') * 10) + (s[1] - '0');
        return Cached(year, month, day);
      }
    }
    return OfUnusualStamp(s, size);
  }

 private:
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // 1 to 12 for a month name in either case, else 0.
  static int Month(const char* s) {
    static constexpr char kNames[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    const char a = AsciiUpper(s[0]), b = AsciiUpper(s[1]), c = AsciiUpper(s[2]);
    for (int m = 0; m < 12; ++m)
      if (kNames[3 * m] == a && kNames[3 * m + 1] == b && kNames[3 * m + 2] == c) return m + 1;
    return 0;
  }

  // Anything but four digits of year and two of day: ExtractLogDate itself
  // decides, so its errors are the scanner's.
  static DateValue OfUnusualStamp(const char* s, size_t size);

  // Neighbouring records nearly always share their day, so one day is cached.
  DateValue Cached(int year, int month, int day) {
    const int key = Key(year, month, day);
    if (key != lastKey_) {
      lastKey_ = key;
      lastValue_ = MakeDate(year, month, day).value_or(0);
    }
    return lastValue_;
  }

  // One key for each year 0 to 9999, month 1 to 12 and day text 0 to 99, so an
  // impossible day (33 January, date 0) never shares the key of a real one
  // (1 February).
  static constexpr int Key(int year, int month, int day) { return (year * 100 + month) * 100 + day; }

  int lastKey_ = -1;         // Key of the day last decoded, -1 before the first
  DateValue lastValue_ = 0;  // MakeDate of that day, 0 for an impossible one
};

}  // namespace tv::scan
