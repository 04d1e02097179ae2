// Any locale date pattern: the short date format built from it writes every
// day of the years 1 to 9999 so that it reads back as the same day, and reading
// any text gives either nothing or a real day.
#include <cstring>
#include <string>

#include "platform/DateText.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [pattern, rest] = tv::fuzz::SplitAtLineFeed(data, size);
  const tv::DateFormat f = tv::DateFormatFromLocalePattern(pattern);
  int day = 0, month = 0, year = 0;
  for (const auto& it : f.items) {
    day += it.kind == tv::DateFormat::Kind::Day;
    month += it.kind == tv::DateFormat::Kind::Month;
    year += it.kind == tv::DateFormat::Kind::Year;
  }
  FUZZ_CHECK(day == 1 && month == 1 && year == 1);

  const double first = *tv::MakeDate(1, 1, 1), last = *tv::MakeDate(9999, 12, 31);
  uint32_t pick = 0;
  if (!rest.empty()) std::memcpy(&pick, rest.data(), std::min(rest.size(), sizeof pick));
  for (double d : {first, last, 0.0, first + double(pick % uint32_t(last - first + 1))}) {
    const std::string text = tv::FormatDate(f, d);
    FUZZ_CHECK(tv::ParseDate(f, text) == d);
  }

  if (const auto d = tv::ParseDate(f, rest)) {
    FUZZ_CHECK(*d == double(int64_t(*d)) && *d >= first && *d <= last);
    FUZZ_CHECK(tv::ParseDate(f, tv::FormatDate(f, *d)) == *d);
  }
  return 0;
}
