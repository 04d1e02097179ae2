// Any line: ExtractLogDate gives 0 or a whole day in the years 1 to 9999, or
// fails with the conversion message naming its year or day text; and the
// text-to-integer conversion agrees with a second, plain implementation below.
#include <string>

#include "counting/Match.h"
#include "platform/DateText.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Spaces, a sign, then all decimal digits or a hex prefix and all hex digits.
std::optional<int64_t> ReferenceInt(std::string_view s, bool wide) {
  // Only spaces are skipped, so a leading tab reaches the digit loop and makes the text invalid.
  size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  bool neg = false;
  // The comparison reads the sign and the increment steps over it, for plus as well as minus. A
  // lone sign leaves an empty rest, which is refused below.
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  std::string_view rest = s.substr(i);
  bool hex = false;
  if (rest.starts_with("0x") || rest.starts_with("0X"))
    hex = true, rest.remove_prefix(2);
  else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
    hex = true, rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  // 128 bits leave room for one more digit after any value the limit in the loop lets through, so
  // the multiplication cannot wrap.
  unsigned __int128 v = 0;
  for (char c : rest) {
    if (hex ? !IsHex(c) : !(c >= '0' && c <= '9')) return std::nullopt;
    // Setting bit 0x20 turns an upper-case letter into lower case: F becomes f, which gives 5 + 10
    // = 15.
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * (hex ? 16 : 10) + unsigned(d);
    if (v > static_cast<unsigned __int128>(1) << 64) return std::nullopt;  // beyond every limit below
  }
  if (hex) {
    // Hex is held to 32 bits even when wide is set, and is read as a signed bit pattern: $FFFFFFFF
    // gives -1, and -$FFFFFFFF gives 1.
    if (v > 0xFFFFFFFFu) return std::nullopt;
    uint32_t p = uint32_t(v);
    if (neg) p = 0u - p;
    return int32_t(p);
  }
  const unsigned __int128 max =
      wide ? static_cast<unsigned __int128>(INT64_MAX) : static_cast<unsigned __int128>(INT32_MAX);
  // The negative side reaches one further: as a narrow value -2147483648 is accepted and
  // 2147483648 is not.
  if (v > max + (neg ? 1 : 0)) return std::nullopt;
  // The negation is done unsigned because the lowest 64-bit value has no positive counterpart, and
  // negating it as signed would overflow.
  return neg ? int64_t(0 - uint64_t(v)) : int64_t(v);
}

// Positions count from 1, so start must be at least 1. A start past the end gives an empty text,
// where substr alone could throw.
std::string_view Chars(std::string_view s, size_t start, size_t count) {
  return start > s.size() ? std::string_view() : s.substr(start - 1, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto narrow = tv::ParseInt32(text);
  const auto wide = tv::ParseInt64(text);
  FUZZ_CHECK(narrow == ReferenceInt(text, false));
  FUZZ_CHECK(wide == ReferenceInt(text, true));
  if (narrow) FUZZ_CHECK(tv::ParseInt32(std::to_string(*narrow)) == narrow);
  try {
    // A failed check aborts and does not throw, so the handler sees only the conversion's own
    // error. If the call returns although narrow is empty, the comparison fails.
    FUZZ_CHECK(tv::ParseInt32OrThrow(text) == narrow);
  } catch (const tv::ConversionError& e) {
    FUZZ_CHECK(!narrow);
    FUZZ_CHECK(e.Message() == "'" + std::string(text) + "' is not a valid integer value");
  }

  const std::string line = tv::AsciiUpperText(text);
  try {
    const tv::DateValue d = tv::ExtractLogDate(line);
    if (d != 0) {
      FUZZ_CHECK(d == double(int64_t(d)));
      FUZZ_CHECK(d >= *tv::MakeDate(1, 1, 1) && d <= *tv::MakeDate(9999, 12, 31));
      const size_t open = line.find('[');
      FUZZ_CHECK(open != std::string::npos && open < line.find(']'));
      const tv::CalendarDate ymd = tv::CalendarDateOf(d);
      // In [05/AUG/1995 the stamp is the 11 characters after the bracket: characters 1 and 2 are
      // the day 05, and 8 to 11 are the year 1995.
      const std::string_view stamp = std::string_view(line).substr(open + 1, 11);
      FUZZ_CHECK(tv::ParseInt32(Chars(stamp, 8, 4)) == ymd.Year);
      FUZZ_CHECK(tv::ParseInt32(Chars(stamp, 1, 2)) == ymd.Day);
    }
  } catch (const tv::ConversionError& e) {
    const size_t open = line.find('[');
    FUZZ_CHECK(open != std::string::npos);
    const std::string_view stamp = std::string_view(line).substr(open + 1, 11);
    const std::string& msg = e.Message();
    // Either text may be the one that failed. In a line that ends early the stamp is short, so the
    // text named in the message can be cut or empty.
    FUZZ_CHECK(msg == "'" + std::string(Chars(stamp, 8, 4)) + "' is not a valid integer value" ||
               msg == "'" + std::string(Chars(stamp, 1, 2)) + "' is not a valid integer value");
  }
  return 0;
}
