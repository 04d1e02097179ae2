/*
 * Turns a caught exception and its message into text for the failure reports of the throw checks.
 * Types are looked up at run time, so a reference to a base class still yields the thrown type.
 */
#include "tests/support/Throws.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/Errors.h"

namespace tv::test {

std::string MessageOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Error*>(&e)) return ours->Message();
  return e.what();
}

std::string TypeNameOf(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangled name is allocated with malloc, hence free as the deleter.
  const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : mangled;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // As a signed char, byte 0xe9 would be negative and print as \xffffffe9 instead of \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\0') {
      out += "\\0";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace tv::test
