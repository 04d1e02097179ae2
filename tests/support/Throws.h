// Whether a statement fails with one exception type and one whole message.
// The checks built on it are EXPECT_THROW_MSG (tests/support/ExpectThrow.h)
// for GoogleTest and QVERIFY_THROW_MSG (tests/ui/DesktopTest.h) for Qt Test.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tv::test {

// The whole message: a tv::Error's Message(), which keeps NUL bytes that
// what() would stop at, and what() for any other exception.
std::string MessageOf(const std::exception& e);

// The exception's dynamic type, as written in the source ("tv::FileError").
std::string TypeNameOf(const std::exception& e);

// The text in double quotes, with bytes that would not show on a terminal
// written as escapes (\0, \n, \x1b), so that two messages that print alike
// still differ visibly.
std::string Quoted(std::string_view text);

// Empty when `body` throws an E (or a type derived from it) whose whole
// message is `expected`; otherwise a failure text naming the statement, what
// was expected and what happened instead.
template <class E>
std::string ThrowMismatch(const std::function<void()>& body, std::string_view statement, std::string_view type,
                          const std::string& expected) {
  std::string happened;
  try {
    body();
    happened = "it throws nothing";
  } catch (const std::exception& e) {
    const std::string actual = MessageOf(e);
    if (dynamic_cast<const E*>(&e) && actual == expected) return {};
    happened = "it throws " + TypeNameOf(e) + " with message " + Quoted(actual);
  } catch (...) {
    happened = "it throws something that is not a std::exception";
  }
  return "Expected: " + std::string(statement) + " throws " + std::string(type) + " with message " + Quoted(expected) +
         "\n  Actual: " + happened;
}

}  // namespace tv::test
