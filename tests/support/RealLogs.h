// The real access logs committed in tests/data/ (its README.md says where
// each comes from and which test reads it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace tv::test {

// The folder of the real logs.
std::filesystem::path RealLogsFolder();

// Success when every real log is in the folder with exactly its committed
// size, with their paths in `logs`, sorted by name. A missing, unreadable or
// altered log (line ends converted by a checkout, a placeholder instead of the
// file) is a failure naming the file: the tests that read them must not pass
// on nothing. Use as ASSERT_TRUE(test::FindRealLogs(logs)).
::testing::AssertionResult FindRealLogs(std::vector<std::filesystem::path>& logs);

}  // namespace tv::test
