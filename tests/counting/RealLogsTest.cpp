// The real access logs, counted by the run and by a plain independent count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "counting/CountRun.h"
#include "platform/DateText.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/counting/FakeRun.h"
#include "tests/support/RealLogs.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

// These logs have only LF line ends and no byte 26: a line is what getline gives.
int64_t IndependentCount(const std::string& path, const std::string& t1, const std::string& t2) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int64_t n = 0;
  // tolower is undefined for negative values, and bytes above 127 are negative where char is
  // signed, so each goes through unsigned char first.
  auto lower = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  while (std::getline(in, line)) {
    const std::string l = lower(line);
    // Both terms must be somewhere in the line, in any order. An empty term is found at position 0
    // of every line, so the pair of two empty terms counts all lines.
    if (l.find(lower(t1)) != std::string::npos && l.find(lower(t2)) != std::string::npos) ++n;
  }
  return n;
}

TEST(RealLogs, CountsMatchAnIndependentCount) {
  std::vector<std::filesystem::path> logs;
  ASSERT_TRUE(test::FindRealLogs(logs));
  test::TempDir dir;
  // The copies give the run a folder that holds just these logs, so the loop below can list the
  // same folder and expect a result for each file in it.
  for (const auto& log : logs) std::filesystem::copy_file(log, dir.Path() + log.filename().string());

  const std::pair<const char*, const char*> terms[] = {
      {"GET /", ""}, {"http/1.1\" 200", "mozilla"}, {"", ""}, {".gif", "aug"}, {"nothing-like-this", ""}};
  for (const auto& [t1, t2] : terms) {
    test::FakeRun host;
    host.folder = dir.Path();
    host.match1 = t1;
    host.match2 = t2;
    test::RunCount(host);
    int64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      const std::string name = e.path().filename().string();
      const int64_t expected = IndependentCount(e.path().string(), t1, t2);
      total += expected;
      // The expected text is the whole output line, with the name right-aligned to 62 columns. It
      // is searched for anywhere in the output because directory_iterator gives the files in no
      // fixed order.
      EXPECT_NE(std::find(host.lines.begin(), host.lines.end(),
                          FormatText("%62s %4lld", name.c_str(), static_cast<long long>(expected))),
                host.lines.end())
          << name << " with '" << t1 << "' '" << t2 << "'";
    }
    // The total has a fixed place, the fourth output line. It must equal the sum of the
    // independent counts, and at() throws instead of reading past the end when the run wrote fewer
    // lines.
    EXPECT_EQ(host.lines.at(3), FormatText("%60s %4lld", "All files", static_cast<long long>(total))) << t1;
  }
}

TEST(RealLogs, LatestDateOfAllRecords) {
  std::vector<std::filesystem::path> logs;
  ASSERT_TRUE(test::FindRealLogs(logs));
  test::FakeRun host;
  host.folder = test::RealLogsFolder().string() + "/";
  // The mask narrows the run to one log, so the highest date can come from no other file.
  host.mask = "nasa-1995-aug-excerpt.log";
  host.match1 = "";
  test::RunCount(host);
  ASSERT_EQ(host.lines.size(), 2u);
  const std::string latest = ShortDateText(host.outcome.HighDate);
  // A search by rfind from position 0 can match only at the very start, so the result is 0 when
  // the text begins with the month 08 and npos otherwise.
  EXPECT_EQ(latest.rfind("08/", 0), 0u) << latest;
}

}  // namespace
}  // namespace tv
