// A rotated folder of plain and compressed logs through the real program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "counting/Decoders.h"
#include "platform/Errors.h"
#include "tests/Compress.h"
#include "tests/cli/CliRun.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::CmdResult;
using test::Compress;
using test::Line;
using test::RunCount;

// name -> count of each result line.
std::map<std::string, long long> Counts(const std::string& out) {
  std::map<std::string, long long> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t cut = line.find_last_of(' ');
    if (line.size() < 6 || cut == std::string::npos || line.find("hit count") != std::string::npos) continue;
    std::string name = line.substr(0, cut);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.find("date") != std::string::npos) continue;
    m[name] = std::stoll(line.substr(cut + 1));
  }
  return m;
}

std::string Day(int day, bool hit) {
  return "192.0.2.1 - - [" + std::to_string(10 + day) + "/Jul/2009:10:00:00 +0100] \"GET /" +
         (hit ? "downloads/VadeVid.exe/ HTTP/1.1" : "index.html HTTP/1.1") + "\" 200 512\r\n";
}

TEST(CompressedLogs, ARotatedFolderCountsAsTheSameLinesUncompressed) {
  test::TempDir dir;
  const std::string logs = dir.MakeDir("logs"), flat = dir.MakeDir("flat");
  const std::pair<const char*, Compression> files[] = {
      {"access.log", Compression::None},      {"access.log.1", Compression::None},
      {"access.log.2.gz", Compression::Gzip}, {"access.log.3.zst", Compression::Zstd},
      {"access.log.4.xz", Compression::Xz},   {"access.log.5.bz2", Compression::Bzip2}};
  std::string all;
  int i = 0;
  for (const auto& [name, format] : files) {
    std::string text;
    for (int n = 0; n < 50 + 10 * i; ++n) text += Day(i, n % (i + 2) == 0);
    all += text;
    dir.Write(std::string("logs/") + name, Compress(format, text));
    ++i;
  }
  dir.Write("logs/other.log", "vadevid.exe/ HTTP\n");  // the mask leaves it out
  dir.Write("flat/access.log", all);
  const CmdResult r = RunCount({"--folder", logs, "--mask", "access.log*", "--no-save"});
  const CmdResult want = RunCount({"--folder", flat, "--mask", "access.log*", "--no-save"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(want.status, 0) << want.err;
  const auto counts = Counts(r.out);
  ASSERT_EQ(counts.count("All files"), 1u) << r.out;
  EXPECT_EQ(counts.size(), 7u) << r.out;  // six files and the total
  EXPECT_EQ(counts.count("other.log"), 0u);
  EXPECT_EQ(counts.at("All files"), Counts(want.out).at("All files"));
  EXPECT_EQ(counts.at("access.log.2.gz"), 70 / 4 + 1);
  // The same date and count lines: after the file lines, the outputs agree.
  EXPECT_EQ(r.out.substr(r.out.find("High date")), want.out.substr(want.out.find("High date")));
}

// What the decoder says of the whole file read in the run's blocks: its
// failure's message, or "" when it finds none.
std::string DecoderFailure(Compression f, const std::string& bytes, const std::string& name) {
  try {
    auto src = MakeDecodingSource(f, std::make_unique<MemorySource>(bytes), name);
    std::string sink(1 << 19, '\0');
    while (src->Read(sink.data(), sink.size())) {
    }
  } catch (const FileError& e) {
    return e.Message();
  }
  return "";
}

// Damage or a cut ends the run like a read failure: message with the listed
// name, exit 1, the earlier file's line kept, nothing saved.
TEST(CompressedLogs, DamageAndCutsEndTheRunAndSaveNothing) {
  std::string text;
  for (int n = 0; n < 2000; ++n) text += Day(n % 9, n % 3 == 0);
  for (Compression f : {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Bzip2}) {
    SCOPED_TRACE(test::FormatName(f));
    const std::string packed = Compress(f, text);
    std::string damaged = packed;
    damaged[packed.size() / 2] = char(damaged[packed.size() / 2] ^ 0x40);
    for (const std::string& bytes : {damaged, packed.substr(0, packed.size() - 3)}) {
      test::TempDir dir;
      dir.Write("a.log", Day(1, true));
      dir.Write("b.log", bytes);
      const std::string kept = "[General]\nSavedate=12/30/1899\nSavecount=5\n";
      dir.Write("Tallyvane.ini", kept);
      const std::string want = DecoderFailure(f, bytes, "b.log");
      ASSERT_NE(want, "");
      const CmdResult r = RunCount({"--folder", dir.Path(), "--ini", dir.Path() + "Tallyvane.ini", "--save"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tallyvane-count: " + want + ".\n");
      EXPECT_TRUE(r.out == "" || r.out == Line("a.log", 62, 1)) << r.out;
      EXPECT_EQ(dir.Read("Tallyvane.ini"), kept);
    }
  }
}

// Garbled bytes decoded before the member's check often break the date rule
// first; the run reports the damage instead, whether it reads one file after
// the other, with every core, or only new lines, and saves nothing. A run of
// the undamaged file counts every line, so the flips are all the change.
TEST(CompressedLogs, DamageIsReportedEvenWhereGarbledBytesBreakTheDateRuleFirst) {
  const std::string text = test::StampedLog(7, 20000);
  const std::string kept = "[General]\nSavedate=12/30/1899\nSavecount=5\n";
  const std::vector<std::vector<std::string>> modes = {
      {"--jobs", "1"}, {"--all"}, {"--new-only"}};  // --all: every core
  for (Compression f : {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Bzip2}) {
    SCOPED_TRACE(test::FormatName(f));
    const std::string packed = Compress(f, text);
    std::vector<std::pair<std::string, std::string>> cases = {{"sound", packed}};
    cases.emplace_back("64 bytes in the middle", test::Flipped(packed, packed.size() / 2, 64));
    for (size_t k = 1; k < 8; ++k)
      cases.emplace_back("a byte at " + std::to_string(k) + "/8", test::Flipped(packed, packed.size() * k / 8));
    for (const auto& [what, bytes] : cases) {
      SCOPED_TRACE(what);
      const std::string want = DecoderFailure(f, bytes, "x.log");
      ASSERT_EQ(want.empty(), what == "sound") << want;
      for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode.back());
        test::TempDir dir;
        dir.Write("x.log", bytes);
        dir.Write("Tallyvane.ini", kept);
        std::vector<std::string> args = {
            "--folder", dir.Path(), "--match1", "GET", "--ini", dir.Path() + "Tallyvane.ini", "--save"};
        args.insert(args.end(), mode.begin(), mode.end());
        const CmdResult r = RunCount(args);
        if (want.empty()) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_NE(r.out.find(Line("x.log", 62, 20000)), std::string::npos) << r.out;
          continue;
        }
        EXPECT_EQ(r.status, 1);
        // The offset is where the decoder found the damage; libzstd tells it
        // only to the start of the call that found it, which depends on
        // how much was asked of it.
        const std::string prefix = "tallyvane-count: Damaged compressed data in x.log at byte ";
        ASSERT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err << "wanted: " << want;
        if (f != Compression::Zstd) {
          EXPECT_EQ(r.err, "tallyvane-count: " + want + ".\n");
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.Read("Tallyvane.ini"), kept);
      }
    }
  }
}

// A file that decodes to 4 GiB counts in the memory of a small one. Writes
// gigabytes of work, so it runs only with TALLYVANE_EXPENSIVE_TESTS=1.
TEST(CompressedLogs, ABombCountsInBoundedMemory) {
  const char* on = std::getenv("TALLYVANE_EXPENSIVE_TESTS");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "set TALLYVANE_EXPENSIVE_TESTS=1 to run";
  if (!std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "no /usr/bin/time to read the peak with";
  std::vector<std::pair<Compression, std::string>> packed;
  size_t decoded = 0;
  {
    std::string chunk = Day(1, true);
    chunk.append(size_t(64) << 20, '\n');
    decoded = chunk.size() * 64;
    for (Compression f : {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Bzip2})
      packed.emplace_back(f, Compress(f, chunk));
  }
  for (const auto& [f, one] : packed) {
    SCOPED_TRACE(test::FormatName(f));
    test::TempDir dir;
    {
      std::ofstream out(dir.Path() + "bomb.log", std::ios::binary);
      for (int i = 0; i < 64; ++i) out << one;  // 64 members, frames or streams
    }
    // Peak resident memory as /usr/bin/time reads it from the run's own process.
    test::CountRun run;
    run.exe = "/usr/bin/time";
    run.args = {"-f", "peak %M", TALLYVANE_COUNT_EXE, "--folder", dir.Path(), "--no-save"};
    run.timeoutSeconds = 300;
    const CmdResult r = RunCount(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(Line("bomb.log", 62, 64)), std::string::npos) << r.out;
    const size_t at = r.err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const long kib = std::atol(r.err.c_str() + at + 5);
    EXPECT_LT(kib, 16 * 1024);
    std::printf("%s: %lld bytes decode to %zu MiB, peak %ld KiB\n", test::FormatName(f),
                64LL * static_cast<long long>(one.size()), decoded >> 20, kib);
  }
}

}  // namespace
}  // namespace tv
