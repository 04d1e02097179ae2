// EXPECT_THROW_MSG(statement, exception, message): the statement throws that
// exception type (or one derived from it) with exactly that whole message, NUL
// bytes included for our own errors. A failure names what was thrown instead;
// like EXPECT_EQ it goes on with the test and takes more text with <<.
//   EXPECT_THROW_MSG(OpenLogFile(path), tv::FileError, "File not found") << path;
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Throws.h"

#define EXPECT_THROW_MSG(statement, exception, message)                                                \
  switch (0)                                                                                           \
  case 0:                                                                                              \
  default:                                                                                             \
    if (const std::string tv_throw_mismatch =                                                          \
            ::tv::test::ThrowMismatch<exception>([&] { statement; }, #statement, #exception, message); \
        tv_throw_mismatch.empty()) {                                                                   \
    } else                                                                                             \
      ADD_FAILURE() << tv_throw_mismatch
