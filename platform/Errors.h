// Failures as exceptions, and the text the error report shows for one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tv {

// Every failure the program reports carries the message the error report shows.
// Message() is the whole text: what() stops at the first NUL byte, which a text
// taken from a log line may hold.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// A text that is not a number or a date.
class ConversionError : public Error {
 public:
  using Error::Error;
};

// A file mask with a bad character or bracket.
class MaskError : public Error {
 public:
  using Error::Error;
};

// A log file that cannot be opened or read.
class FileError : public Error {
 public:
  using Error::Error;
};

// The settings file cannot be written.
class SettingsError : public Error {
 public:
  using Error::Error;
};

// The message as the error report shows it: a full stop is added when the last
// character sorts after ".".
std::string ErrorReportText(std::string_view message);

// The message of any failure that escapes: an Error's whole Message(),
// "Out of memory" for an allocation that failed, else what().
std::string FailureMessage(const std::exception& e);

}  // namespace tv
