// The fields of a Common or Combined Log Format line that the hit rules read.
// Written by hand: no library keeps these rules.
#pragma once

#include <optional>
#include <string_view>

namespace tv {

struct LogFields {
  // The text before the first space; the whole record when it has none.
  std::string_view Client;
  // The first number after the closing quote of the request (the first quoted
  // text; a quote escaped as \" inside it does not close it); nullopt when
  // there is no closed request or no number follows it ("-", a cut line).
  std::optional<int> Status;
  // The last quoted text after the request (a Combined line's user agent);
  // empty for a Common line. One left open by a cut line runs to the end.
  std::string_view UserAgent;
};

// The fields of one record: its bytes without CR or LF, upper-cased or not.
// The views point into record.
LogFields ReadLogFields(std::string_view record);

}  // namespace tv
