// The count run on a pool of workers against the sequential run with the plain
// scanner: the same result lines, the same failure after the same lines, at
// any number of workers and at piece sizes small enough that every way a
// record is read (line ends, carriage returns, byte 26, dates) meets a piece
// edge.
#include "counting/ParallelRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "counting/FastScanner.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/counting/FakeRun.h"
#include "tests/support/TempDir.h"

// A sanitizer brings its own operator new, so that the one below that can
// fail on demand is left out of such builds, and the test that needs it skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TV_FAILING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TV_FAILING_NEW 0
#endif
#endif
#ifndef TV_FAILING_NEW
#define TV_FAILING_NEW 1
#endif

namespace tv {
namespace {

using test::FakeRun;
using test::RunCount;
using test::TempDir;

// The lines the run wrote and its hits per day, or its failure as the last line.
std::vector<std::string> Outcome(FakeRun& host, const std::function<void()>& run) {
  try {
    run();
    for (const DayCount& d : host.outcome.Days.Days())
      host.lines.push_back("day " + IsoDayText(d.Day) + " " + std::to_string(d.Hits));
    host.lines.push_back("undated " + std::to_string(host.outcome.Days.Undated()));
  } catch (const std::exception& e) {
    host.lines.push_back("failure: " + FailureMessage(e));
  }
  return host.lines;
}

std::vector<std::string> Sequential(const std::string& folder, const std::string& t1, const std::string& t2) {
  FakeRun host;
  host.folder = folder;
  host.match1 = t1;
  host.match2 = t2;
  PlainScanner plain;
  return Outcome(host, [&] { RunCount(host, plain); });
}

std::vector<std::string> Parallel(const std::string& folder, const std::string& t1, const std::string& t2,
                                  unsigned jobs, uint64_t pieceSize, bool fast) {
  FakeRun host;
  host.folder = folder;
  host.match1 = t1;
  host.match2 = t2;
  RunOptions options;
  options.Jobs = jobs;
  options.PieceSize = pieceSize;
  options.MakeScanner = [fast]() -> std::unique_ptr<FileScanner> {
    if (fast) return std::make_unique<FastScanner>(64);  // a small block: long lines cross it too
    return std::make_unique<PlainScanner>(7);
  };
  return Outcome(host, [&] { RunCount(host, options); });
}

void ExpectSameEverywhere(const std::string& folder, const std::string& t1, const std::string& t2,
                          const std::string& what) {
  const auto want = Sequential(folder, t1, t2);
  for (const unsigned jobs : {1u, 2u, 3u, 16u})
    for (const uint64_t piece :
         {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(5), uint64_t(13), uint64_t(64), RunOptions{}.PieceSize})
      for (const bool fast : {true, false})
        EXPECT_EQ(want, Parallel(folder, t1, t2, jobs, piece, fast))
            << what << ", jobs " << jobs << ", piece " << piece << (fast ? ", fast" : ", plain");
}

// Lines built from the bytes that decide how a record is read: the match texts,
// dates whole and broken, carriage returns, byte 26, long lines.
std::string RandomText(std::mt19937& rng, size_t lines) {
  static const std::string kBits[] = {"vadevid.exe/ HTTP",
                                      "VADEVID.exe/ http",
                                      "[10/Oct/2000:13:55:36 -0700]",
                                      "[11/Nov/2001:00:00:00]",
                                      "[01/JAN] ",
                                      "\r",
                                      "\r\r",
                                      "\x1a",
                                      "x",
                                      "[",
                                      "]",
                                      " ",
                                      "GET /a",
                                      std::string(70, 'q')};
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    const size_t parts = rng() % 5;
    for (size_t k = 0; k < parts; ++k) {
      const size_t pick = rng() % std::size(kBits);
      // The byte 26 and the bad stamp only now and then, so that most files run on.
      if ((pick == 7 || pick == 4) && rng() % 8) continue;
      s += kBits[pick];
    }
    s += rng() % 4 ? "\n" : "\r\n";
  }
  if (rng() % 2) s += "trailing vadevid.exe/ HTTP [12/Dec/2002:00:00:00]";
  return s;
}

TEST(ParallelRun, SameBytesAsTheSequentialRunOnTheRecordRules) {
  const std::string Z(1, '\x1a');
  const std::string hit = "vadevid.exe/ HTTP [10/Oct/2000:13:55:36 -0700]";
  // clang-format off
  const struct { const char* what; std::string bytes; } cases[] = {
      {"lone CR",                hit + "\n" + "vadevid.exe/\r HTTP\n" + hit + "\r\n" + hit},
      {"CR before LF",           hit + "\r\n" + hit + "\r\n" + hit + "\r\n"},
      {"CR last in the file",    hit + "\n" + hit + "\r"},
      {"26 first in a line",     hit + "\n" + hit + "\n" + Z + hit + "\n" + hit + "\n" + hit + "\n"},
      {"second 26 on a line",    hit + "\n" + hit + Z + "x" + Z + "\n" + hit + "\n" + hit + "\n"},
      {"26 after a lone CR",     hit + "\n\r" + Z + "\n" + hit + "\n"},
      {"one 26 cuts the line",   hit + "\nvadevid.exe/" + Z + " HTTP\n" + hit + "\n"},
      {"long line",              hit + "\n" + std::string(300, 'y') + hit + std::string(300, 'z') + "\n" + hit},
      {"bad year after a 26",    hit + "\n" + Z + "vadevid.exe/ HTTP [01/JAN] x\n"},
      {"bad year late",          hit + "\n" + hit + "\n" + hit + "\nvadevid.exe/ HTTP [01/JAN] x\n" + hit + "\n"},
      {"empty lines",            "\n\n\r\n\n" + hit + "\n\n"},
      {"no line end at all",     hit},
      {"empty",                  ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.log", c.bytes);
    dir.Write("b.log", c.bytes + "\n" + hit + "\n");
    ExpectSameEverywhere(dir.Path(), "vadevid.exe/ HTTP", "", c.what);
  }
}

TEST(ParallelRun, SameBytesAsTheSequentialRunOnRandomTexts) {
  std::mt19937 rng(13);
  for (int round = 0; round < 12; ++round) {
    TempDir dir;
    for (int f = 0; f < 6; ++f) dir.Write(FormatText("f%d.log", f), RandomText(rng, rng() % 60));
    for (const auto& [t1, t2] : {std::pair<std::string, std::string>{"vadevid.exe/ HTTP", ""}, {"", ""}, {"x", "q"}})
      ExpectSameEverywhere(dir.Path(), t1, t2, FormatText("round %d, terms '%s' '%s'", round, t1.c_str(), t2.c_str()));
  }
}

// A scanner that holds files up until the later ones are through, so that the
// workers finish in the reverse of the list order.
class LateFirstScanner : public FileScanner {
 public:
  explicit LateFirstScanner(std::atomic<int>& laterDone) : laterDone_(laterDone) {}
  ScanResult Scan(ByteSource& source, const MatchTerms& terms) override {
    char first = 0;
    MemorySource rest(ReadAll(source, first));
    if (first < '6') {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (laterDone_.load() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ScanResult r = plain_.Scan(rest, terms);
    if (first >= '6') ++laterDone_;
    return r;
  }

 private:
  static std::string ReadAll(ByteSource& source, char& first) {
    std::string all;
    char buf[4096];
    for (size_t n; (n = source.Read(buf, sizeof buf)) > 0;) all.append(buf, n);
    first = all.empty() ? 0 : all[0];
    return all;
  }
  std::atomic<int>& laterDone_;
  PlainScanner plain_;
};

TEST(ParallelRun, FailureInFileFiveOfNineAfterTheLaterFilesFinished) {
  TempDir dir;
  for (int f = 1; f <= 9; ++f) dir.Write(FormatText("f%d.log", f), "x\n");
  // The listing's order is the folder's; each file is then rewritten with its
  // place in that order first, and the fifth with a bad year in a hit.
  const auto listed = Sequential(dir.Path(), "", "");
  ASSERT_EQ(listed.size(), 11u);  // nine file lines, the total, the undated hits
  for (int k = 1; k <= 9; ++k) {
    const std::string name(TrimBlanks(listed[size_t(k - 1)].substr(0, 62)));
    dir.Write(name, FormatText("%d vadevid.exe/ HTTP%s\n", k, k == 5 ? " [01/JAN] x" : ""));
  }
  const auto want = Sequential(dir.Path(), "vadevid.exe/ HTTP", "");
  ASSERT_EQ(want.size(), 5u) << testing::PrintToString(want);
  EXPECT_EQ(want.back(), "failure: ' X' is not a valid integer value");
  for (const unsigned jobs : {9u, 16u}) {
    std::atomic<int> laterDone{0};
    FakeRun host;
    host.folder = dir.Path();
    RunOptions options;
    options.Jobs = jobs;
    options.MakeScanner = [&] { return std::make_unique<LateFirstScanner>(laterDone); };
    EXPECT_EQ(want, Outcome(host, [&] { RunCount(host, options); })) << "jobs " << jobs;
    EXPECT_EQ(laterDone.load(), 4);
    EXPECT_EQ(host.status, "Status: Checking " + std::string(TrimBlanks(listed[4].substr(0, 62))));
  }
}

// A caller whose stop flag is set once the run has reported its first file.
class StoppingHost : public FakeRun {
 public:
  StoppingHost() { stop = &stopFlag; }
  void ResultLine(const std::string& line) override {
    FakeRun::ResultLine(line);
    stopFlag = true;
  }
  std::atomic<bool> stopFlag{false};
};

TEST(ParallelRun, StopKeepsTheFinishedLinesAndOffersNoSave) {
  TempDir dir;
  for (int f = 0; f < 40; ++f) dir.Write(FormatText("f%02d.log", f), "vadevid.exe/ HTTP\n");
  for (const unsigned jobs : {1u, 4u}) {
    StoppingHost host;
    host.folder = dir.Path();
    RunOptions options;
    options.Jobs = jobs;
    const RunOutcome outcome = RunCount(host, options);
    ASSERT_GE(host.lines.size(), 2u);
    EXPECT_EQ(host.lines.back(), "Count stopped");
    EXPECT_LT(host.lines.size(), 41u);
    EXPECT_TRUE(outcome.Stopped);
    EXPECT_FALSE(outcome.OffersSave());
    EXPECT_EQ(host.events.back(), "line") << "a stopped run tells no outcome";
  }
}

TEST(ParallelRun, ProgressReachesTheHostOnItsThread) {
  // A file large enough to be read in pieces, read slowly enough to be seen.
  TempDir dir;
  std::string big;
  while (big.size() < (size_t(1) << 20)) big += "192.0.2.1 vadevid.exe/ HTTP [10/Oct/2000:13:55:36 -0700]\n";
  dir.Write("big.log", big);
  struct Host : FakeRun {
    void Progress(const RunProgress& p) override {
      EXPECT_EQ(std::this_thread::get_id(), runThread);
      EXPECT_LE(p.Done, p.Total);
      EXPECT_LE(p.FileDone, p.FileTotal);
      seen.push_back(p);
    }
    std::thread::id runThread = std::this_thread::get_id();
    std::vector<RunProgress> seen;
  } host;
  host.folder = dir.Path();
  RunOptions options;
  options.Jobs = 3;
  options.PieceSize = 4096;
  options.MakeScanner = [] {
    struct Slow : PlainScanner {
      ScanResult Scan(ByteSource& source, const MatchTerms& terms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return PlainScanner::Scan(source, terms);
      }
    };
    return std::make_unique<Slow>();
  };
  RunCount(host, options);
  ASSERT_FALSE(host.seen.empty());
  // The total is known once the listed files have been looked at, which may
  // come after the first reports.
  uint64_t total = 0, fileTotal = 0;
  for (const RunProgress& p : host.seen) {
    total = std::max(total, p.Total);
    fileTotal = std::max(fileTotal, p.FileTotal);
  }
  EXPECT_EQ(total, big.size());
  EXPECT_EQ(fileTotal, big.size());
  EXPECT_EQ(host.lines[0], FormatText("%62s %4zu", "big.log", big.size() / 57));
}

// Allocations of one size that fail while armed: a way to run out of memory at
// one exact step of a run.
std::atomic<size_t> g_failingSize{0};

// The block a deque of the run's list of split files grows by, as the
// library sizes it: nodes of 512 bytes, or one element when that is larger.
constexpr size_t SplitListBlock() {
  using Entry = std::pair<size_t, std::shared_ptr<int>>;
  return sizeof(Entry) < 512 ? 512 / sizeof(Entry) * sizeof(Entry) : sizeof(Entry);
}

// Arms the failure once the run has begun to scan, so that only what the run
// takes afterwards can fail.
class ArmingScanner : public PlainScanner {
 public:
  ScanResult Scan(ByteSource& source, const MatchTerms& terms) override {
    g_failingSize = SplitListBlock();
    return PlainScanner::Scan(source, terms);
  }
};

TEST(ParallelRun, OutOfMemoryWhileAFileIsBeingSplitFailsTheRun) {
  if (!TV_FAILING_NEW) GTEST_SKIP() << "a sanitizer's operator new cannot be made to fail";
  // Forty files that each split into pieces: the list of split files outgrows
  // its first block, and growing it is refused.
  TempDir dir;
  for (int f = 0; f < 40; ++f) dir.Write(FormatText("f%02d.log", f), std::string(8, 'x') + "\nvadevid.exe/ HTTP\n");
  for (const unsigned jobs : {2u, 3u}) {
    FakeRun host;
    host.folder = dir.Path();
    RunOptions options;
    options.Jobs = jobs;
    options.PieceSize = 4;
    options.MakeScanner = [] { return std::make_unique<ArmingScanner>(); };
    const auto lines = Outcome(host, [&] { RunCount(host, options); });
    g_failingSize = 0;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "failure: Out of memory") << "jobs " << jobs;
    EXPECT_LT(lines.size(), 41u);
  }
}

}  // namespace
}  // namespace tv

#if TV_FAILING_NEW
void* operator new(size_t size) {
  if (size != 0 && size == tv::g_failingSize.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The pair of the operator new above; GCC takes the free in it for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
