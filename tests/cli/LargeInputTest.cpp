// Huge and moving inputs through the real program. They write gigabytes, so
// they run only with TALLYVANE_EXPENSIVE_TESTS=1.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/cli/CliRun.h"
#include "tests/support/TempDir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALLYVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TALLYVANE_ASAN 1
#endif

namespace tv {
namespace {

using test::TempDir;

const std::string kHit = "192.0.2.7 - - [10/Oct/2000:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" 200 2326\n";
const std::string kMiss = "192.0.2.8 - - [11/Oct/2000:13:55:36 -0700] \"GET /index.html HTTP/1.1\" 200 512\n";

class LargeInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("TALLYVANE_EXPENSIVE_TESTS");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "set TALLYVANE_EXPENSIVE_TESTS=1 to run";
  }

  test::CmdResult Count(const std::string& folder, int timeoutSeconds, std::optional<rlim_t> memory = {}) {
    test::CountRun run;
    run.args = {"--folder", folder, "--ini", dir.Path() + "Tallyvane.ini", "--no-save"};
    run.timeoutSeconds = timeoutSeconds;
    run.addressSpace = memory;
    return RunCount(run);
  }

  // Appends the bytes `times` times with large writes.
  static void Repeat(int fd, const std::string& bytes, size_t times) {
    for (size_t i = 0; i < times; ++i) ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  TempDir dir;
};

using test::Line;

// The total of a finished run's "All files" line, or -1.
long long Total(const std::string& out) {
  const size_t at = out.find(Line("All files", 60, 0).substr(0, 61));
  if (at == std::string::npos) return -1;
  return std::atoll(out.c_str() + at + 61);
}

TEST_F(LargeInput, ThreeGibFileCountsPastTwoGib) {
  // 1 MiB blocks of 100 hits among misses; the latest date stands in the very last line.
  std::string block;
  for (int i = 0; i < 100; ++i) block += kHit;
  while (block.size() + kMiss.size() <= (size_t(1) << 20)) block += kMiss;
  block.append((size_t(1) << 20) - block.size(), '\n');
  const int fd = ::open((dir.MakeDir("logs") + "big.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Repeat(fd, block, 3 * 1024);
  const std::string last = "192.0.2.9 - - [24/Jul/2009:00:00:00 +0000] \"GET /VADEVID.EXE/ http/1.1\"";  // no line end
  Repeat(fd, last, 1);
  ::close(fd);
  const long long hits = 3LL * 1024 * 100 + 1;

  const auto t0 = std::chrono::steady_clock::now();
  const test::CmdResult r = Count(dir.Path() + "logs/", 800);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Line("big.log", 62, hits) + Line("All files", 60, hits) +
                       "High date from files: 07/24/2009, saved date: 12/30/1899\n"
                       "Current hit count is " +
                       std::to_string(hits) + ", saved hit count is 0\n");
  std::printf("3 GiB + 1 line: %.1f s, %.2f GB/s\n", s, (3.0 * (1 << 30)) / s / 1e9);
}

TEST_F(LargeInput, OneGibLineUnderAMemoryLimit) {
#ifdef TALLYVANE_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
  // The line as it is, with a lone CR in its middle, and cut by a byte 26 early
  // on (the rest up to its line end is skipped): each takes another reading path.
  struct Case {
    const char* what;
    std::string early, middle;
  };
  const Case cases[] = {{"plain", "", ""}, {"lone CR", "", "\r"}, {"byte 26", " vadevid.exe/ HTTP\x1a", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string logs = dir.MakeDir("logs");
    const int fd = ::open((logs + "line.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Repeat(fd, "[01/Feb/2003:00:00:00 +0000] " + c.early, 1);
    const std::string mib(size_t(1) << 20, 'x');
    Repeat(fd, mib, 512);
    Repeat(fd, c.middle, 1);
    Repeat(fd, mib, 512);
    Repeat(fd, " vadevid.exe/ HTTP\n" + kHit, 1);
    ::close(fd);
    // 256 MiB of address space for the whole program: a run that keeps the line fails.
    const test::CmdResult r = Count(logs, 600, rlim_t(256) << 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Line("line.log", 62, 2) + Line("All files", 60, 2) +
                         "High date from files: 02/01/2003, saved date: 12/30/1899\n"
                         "Current hit count is 2, saved hit count is 0\n");
  }
}

TEST_F(LargeInput, HundredThousandFiles) {
  const std::string logs = dir.MakeDir("logs");
  constexpr int kFiles = 100000;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((logs + "f" + std::to_string(i) + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Repeat(fd, i % 2 ? kHit : kMiss + kHit + kHit, 1);
    ::close(fd);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const test::CmdResult r = Count(logs, 800);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::set<std::string> names;
  long long sum = 0;
  std::string line;
  for (int i = 0; i < kFiles && std::getline(lines, line); ++i) {
    std::istringstream fields(line);
    std::string name;
    long long n = 0;
    fields >> name >> n;
    names.insert(name);
    sum += n;
  }
  EXPECT_EQ(names.size(), size_t(kFiles));  // each file once
  EXPECT_EQ(sum, 3LL * kFiles / 2);
  EXPECT_EQ(Total(r.out), sum);
  std::printf("100,000 files: %.1f s\n", s);
}

// A writer appends whole lines while the run reads; the run must end, with a
// count between what the file held at the start and at the end.
TEST_F(LargeInput, FileThatGrowsWhileItIsRead) {
  const std::string path = dir.MakeDir("logs") + "grow.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  std::string chunk;
  while (chunk.size() < (size_t(64) << 10)) chunk += kHit;
  const long long perChunk = static_cast<long long>(chunk.size() / kHit.size());
  Repeat(fd, chunk, 4096);  // 256 MiB to start with
  std::atomic<bool> stop{false};
  std::atomic<long long> appended{0};
  std::thread writer([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!stop && std::chrono::steady_clock::now() < end) {
      if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) break;
      ++appended;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const test::CmdResult r = Count(dir.Path() + "logs/", 600);
  stop = true;
  writer.join();
  ::close(fd);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const long long total = Total(r.out);
  EXPECT_GE(total, 4096 * perChunk);
  EXPECT_LE(total, (4096 + appended.load()) * perChunk);
  std::printf("grew by %lld chunks while read; counted %lld of %lld..%lld\n", appended.load(), total, 4096 * perChunk,
              (4096 + appended.load()) * perChunk);
}

// The file is cut short while the run reads it: no crash (a mapped file would
// fault), only a finished run or a clear error.
TEST_F(LargeInput, FileThatShrinksWhileItIsRead) {
  const std::string path = dir.MakeDir("logs") + "shrink.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string chunk;
  while (chunk.size() < (size_t(1) << 20)) chunk += kHit;
  Repeat(fd, chunk, 1024);
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::ftruncate(fd, 4096), 0);
  });
  const test::CmdResult r = Count(dir.Path() + "logs/", 600);
  cutter.join();
  ::close(fd);
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(r.status == 0 || (r.status == 1 && r.err.rfind("tallyvane-count: ", 0) == 0))
      << "status " << r.status << ": " << r.err;
}

}  // namespace
}  // namespace tv
