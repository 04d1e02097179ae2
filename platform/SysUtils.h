// Run-time services the rest of the program leans on: failures as exceptions,
// printf-style formatting, ASCII case folding and trimming, text-to-integer.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tv {

// Every failure the program reports carries the message the error report shows.
// Message() is the whole text: what() stops at the first NUL byte, which a text
// taken from a log line may hold.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EMaskException : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be opened or read; Code is the Windows-style error number
// the message was chosen by (2, 3, 4, 5) or the errno value for "I/O error %d".
class EInOutError : public Exception {
 public:
  EInOutError(int code, const std::string& message) : Exception(message), Code(code) {}
  int Code;
};

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Folds a to z only; every other byte stays as it is.
std::string UpperCaseAscii(std::string_view text);
inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Drops leading and trailing bytes of value 32 or less.
std::string_view TrimBlanks(std::string_view text);

// The text-to-integer conversion: leading spaces, one sign, then decimal digits
// in the 32-bit signed range or a hex prefix ($, x, X, 0x, 0X) with a 32-bit pattern.
std::optional<int32_t> TryStrToInt(std::string_view text);
// Throws EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// As TryStrToInt, but decimal digits may use the whole 64-bit signed range;
// a hex value still reads as a 32-bit pattern widened with its sign.
std::optional<int64_t> TryStrToInt64(std::string_view text);

// The message as the error report shows it: a full stop is added when the last
// character sorts after ".".
std::string ErrorReportText(std::string_view message);

// The message of any failure that escapes: an Exception's whole Message(),
// "Out of memory" for an allocation that failed, else what().
std::string FailureMessage(const std::exception& e);

}  // namespace tv
