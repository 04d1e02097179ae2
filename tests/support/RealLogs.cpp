/*
 * Checks a fixed table of log files against the folder set at build time and stops at the first
 * one that does not fit. The table's order is the order of the returned paths, so a new entry must
 * go in by name.
 */
#include "tests/support/RealLogs.h"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace tv::test {
namespace {

struct RealLog {
  const char* name;
  std::uintmax_t bytes;
};

// Every log in tests/data/, with its size as committed.
constexpr RealLog kRealLogs[] = {
    {"apache-2015-elastic-examples.log", 2370789},
    {"common-2021-packt-sample.log", 2670323},
    {"nasa-1995-aug-excerpt.log", 204850},
};

}  // namespace

std::filesystem::path RealLogsFolder() { return TALLYVANE_REAL_LOGS; }

::testing::AssertionResult FindRealLogs(std::vector<std::filesystem::path>& logs) {
  // After a failure the list holds the logs that passed before the bad one.
  logs.clear();
  const std::filesystem::path folder = RealLogsFolder();
  for (const RealLog& log : kRealLogs) {
    const std::filesystem::path path = folder / log.name;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error)
      return ::testing::AssertionFailure() << "real log " << path << " is missing or unreadable (" << error.message()
                                           << "); it is part of the repository, restore tests/data/";
    // Turning LF into CRLF adds one byte a line, which shows here; a change that keeps the size
    // does not.
    if (bytes != log.bytes)
      return ::testing::AssertionFailure() << "real log " << path << " has " << bytes << " bytes, not " << log.bytes
                                           << ": it is not the committed file (line ends converted?)";
    // The size can be had without read permission on the file, so opening it is a check of its
    // own.
    if (!std::ifstream(path, std::ios::binary))
      return ::testing::AssertionFailure() << "real log " << path << " cannot be opened for reading";
    logs.push_back(path);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tv::test
