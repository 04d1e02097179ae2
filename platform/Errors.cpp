/*
 * Picks the text to show for an exception and ends it with a full stop where needed.
 */
#include "platform/Errors.h"

#include <new>

namespace tv {

std::string ErrorReportText(std::string_view message) {
  std::string out(message);
  // Compared as unsigned, so a last byte above 127, as in UTF-8 text, also gets the full stop.
  if (!out.empty() && static_cast<unsigned char>(out.back()) > static_cast<unsigned char>('.')) out += '.';
  return out;
}

std::string FailureMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Error*>(&e)) return own->Message();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "Out of memory";
  return e.what();
}

}  // namespace tv
