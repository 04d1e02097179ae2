// "Count only new lines" through the real program: a log folder that grows,
// rotates, compresses and is copied, counted and saved again and again.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "counting/Decoders.h"
#include "platform/Text.h"
#include "state/IniFile.h"
#include "tests/Compress.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::RunCount;
using test::RunCountAtOnce;

// A log line; a hit unless `hit` is false. Every line differs from every other.
std::string LogLine(int n, bool hit = true) {
  return "192.0.2." + std::to_string(n % 250) + " - - [" + std::to_string(1 + n % 28) +
         "/Jul/2009:10:00:00 +0100] \"GET /" + (hit ? "downloads/vadevid.exe/ HTTP/1.1" : "index.html HTTP/1.1") +
         "\" 200 " + std::to_string(1000 + n) + "\n";
}

// Lines first .. first + count - 1, every other one a hit.
std::string Lines(int first, int count) {
  std::string s;
  for (int n = first; n < first + count; ++n) s += LogLine(n, n % 2 == 0);
  return s;
}
int HitsIn(int first, int count) {
  int hits = 0;
  for (int n = first; n < first + count; ++n) hits += n % 2 == 0;
  return hits;
}

struct Place {
  test::TempDir dir;
  std::string logs = dir.MakeDir("logs");
  std::string ini = dir.Path() + "Tallyvane.ini";

  // One new-only run over a folder, saved; its "All files" total.
  long long Count(const std::string& folder = "", const std::string& mask = "access.log*",
                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "--folder", folder.empty() ? logs : folder, "--mask", mask, "--ini", ini, "--new-only", "--save"};
    args.insert(args.end(), more.begin(), more.end());
    last = RunCount(args);
    EXPECT_EQ(last.status, 0) << last.err;
    std::smatch m;
    if (!std::regex_search(last.out, m, std::regex("All files +(-?[0-9]+)"))) {
      ADD_FAILURE() << "no total in: " << last.out;
      return -1;
    }
    return std::stoll(m[1]);
  }
  long long Saved() const {
    return std::stoll(IniText(test::ReadFile(ini))
                          .ReadString("General", "SaveCount")
                          .value_or(IniText(test::ReadFile(ini)).ReadString("General", "Savecount").value_or("-1")));
  }
  void Write(const std::string& name, const std::string& bytes) const { test::WriteFile(logs + name, bytes); }
  std::string Read(const std::string& name) const { return test::ReadFile(logs + name); }
  void Append(const std::string& name, const std::string& bytes) const {
    test::WriteFile(logs + name, test::ReadFile(logs + name) + bytes);
  }
  test::CmdResult last;
};

std::string Compressed(Compression format, const std::string& text) { return test::Compress(format, text); }

// A line of over 8 KiB in two parts; the hit texts in the one asked for.
std::string LongLineStart(bool hit) {
  return std::string("192.0.2.9 - - [1/Jul/2009:10:00:00 +0100] \"GET /") +
         (hit ? "downloads/vadevid.exe/ HTTP/1.1\" 200 1 " : "index.html?") + std::string(5000, 'y');
}
std::string LongLineEnd(bool hit) {
  return std::string(5000, 'z') + (hit ? " /downloads/vadevid.exe/ HTTP/1.1\" 200 1\n" : "\n");
}

TEST(NewOnly, EachScenarioCountsOnlyWhatIsNew) {
  const std::string day = Lines(0, 300);  // over 4 KiB: more than a head
  struct Scenario {
    const char* name;
    std::function<void(Place&)> first, between;
    long long secondHits;
  };
  // clang-format off
  const Scenario scenarios[] = {
      {"the same folder again", [&](Place& p) { p.Write("access.log", day); }, [](Place&) {}, 0},
      {"100 lines appended", [&](Place& p) { p.Write("access.log", day); },
       [](Place& p) { p.Append("access.log", Lines(300, 100)); }, HitsIn(300, 100)},
      {"rotated to .1 and a new access.log", [&](Place& p) { p.Write("access.log", day); },
       [](Place& p) {
         fs::rename(p.logs + "access.log", p.logs + "access.log.1");
         p.Write("access.log", Lines(1000, 20));
       }, HitsIn(1000, 20)},
      {".1 compressed to .2.gz", [&](Place& p) { p.Write("access.log.1", day); },
       [&](Place& p) {
         fs::remove(p.logs + "access.log.1");
         p.Write("access.log.2.gz", Compressed(Compression::Gzip, day));
       }, 0},
      {".1 compressed to .2.zst", [&](Place& p) { p.Write("access.log.1", day); },
       [&](Place& p) {
         fs::remove(p.logs + "access.log.1");
         p.Write("access.log.2.zst", Compressed(Compression::Zstd, day));
       }, 0},
      {".1 compressed to .2.xz", [&](Place& p) { p.Write("access.log.1", day); },
       [&](Place& p) {
         fs::remove(p.logs + "access.log.1");
         p.Write("access.log.2.xz", Compressed(Compression::Xz, day));
       }, 0},
      {"copytruncate", [&](Place& p) { p.Write("access.log", day); },
       [&](Place& p) {
         p.Write("access.log.1", day + Lines(300, 10));  // the copy holds what came since
         p.Write("access.log", Lines(2000, 7));          // and the log starts again
       }, HitsIn(300, 10) + HitsIn(2000, 7)},
      {"grown, with copies of it from before and after it grew", [&](Place& p) { p.Write("access.log", day); },
       [&](Place& p) {
         for (const char* n : {"a", "b", "c", "d", "e"}) p.Write(std::string("access.log.old-") + n, day);
         p.Append("access.log", Lines(300, 100));
         for (const char* n : {"a", "b", "c", "d", "e"})
           p.Write(std::string("access.log.new-") + n, day + Lines(300, 100));
       }, HitsIn(300, 100)},
      {"the same name with new content", [&](Place& p) { p.Write("access.log", day); },
       [](Place& p) { p.Write("access.log", Lines(5000, 40)); }, HitsIn(5000, 40)},
      {"100 bytes that grow to 10 KiB", [](Place& p) { p.Write("access.log", Lines(0, 1)); },
       [](Place& p) { p.Append("access.log", Lines(1, 110)); }, HitsIn(1, 110)},
      {"a last line completed later", [&](Place& p) { p.Write("access.log", day + LogLine(300).substr(0, 40)); },
       [](Place& p) { p.Append("access.log", LogLine(300).substr(40)); }, 1},
      // Logs that share their first lines are different logs, however long
      // the shared part: each is counted whole and once.
      {"another log sharing its first 4 KiB", [&](Place& p) { p.Write("access.log", Lines(5000, 60) + Lines(0, 9)); },
       [&](Place& p) { p.Write("access.log.b", Lines(5000, 60) + Lines(100, 7)); }, HitsIn(5000, 60) + HitsIn(100, 7)},
      {"another log sharing its first 64 KiB", [&](Place& p) { p.Write("access.log", Lines(5000, 800) + Lines(0, 3)); },
       [&](Place& p) { p.Write("access.log.b", Lines(5000, 800) + Lines(100, 4)); },
       HitsIn(5000, 800) + HitsIn(100, 4)},
      {"another log sharing all but its last line", [&](Place& p) { p.Write("access.log", day + Lines(400, 1)); },
       [&](Place& p) { p.Write("access.log.b", day + Lines(500, 1)); }, HitsIn(0, 300) + HitsIn(500, 1)},
      {"copytruncate, the log starting again with the same lines",
       [&](Place& p) { p.Write("access.log", Lines(5000, 60) + Lines(0, 20)); },
       [&](Place& p) {
         p.Write("access.log.1", p.Read("access.log"));
         p.Write("access.log", Lines(5000, 60) + Lines(100, 5));
       }, HitsIn(5000, 60) + HitsIn(100, 5)},
      {"an older snapshot of a log counted further", [&](Place& p) { p.Write("access.log", day + Lines(300, 100)); },
       [&](Place& p) { p.Write("access.log.snap", Lines(0, 151)); }, 0},
      // A compressed file's last line, cut by the end of its member and longer
      // than 4 KiB, goes on in an appended member: it is one line.
      {"a long cut line going on in the next member, the hit before the cut",
       [&](Place& p) { p.Write("access.log.gz", Compressed(Compression::Gzip, Lines(0, 10) + LongLineStart(true))); },
       [&](Place& p) { p.Append("access.log.gz", Compressed(Compression::Gzip, LongLineEnd(false) + Lines(10, 10))); },
       HitsIn(10, 10)},
      {"a long cut line going on in the next member, the hit after the cut",
       [&](Place& p) { p.Write("access.log.gz", Compressed(Compression::Gzip, Lines(0, 10) + LongLineStart(false))); },
       [&](Place& p) { p.Append("access.log.gz", Compressed(Compression::Gzip, LongLineEnd(true) + Lines(10, 10))); },
       1 + HitsIn(10, 10)},
      // Written over in place with other bytes of the same size, the old
      // modification time set again: its change time tells.
      {"other content on the same inode, size and modification time", [&](Place& p) { p.Write("access.log", day); },
       [&](Place& p) {
         const auto mtime = fs::last_write_time(p.logs + "access.log");
         std::string other = day;
         for (size_t at = other.find("Jul"); at != std::string::npos; at = other.find("Jul", at)) other.replace(at, 3, "Aug");
         p.Write("access.log", other);
         fs::last_write_time(p.logs + "access.log", mtime);
       }, HitsIn(0, 300)},
      // Bytes alone cannot tell it from another log that shares its first
      // lines: it is counted whole, as such a log must be.
      {"edited where it was counted", [&](Place& p) { p.Write("access.log", day); },
       [&](Place& p) {
         std::string edited = day;
         edited[day.size() - 20] = 'X';
         p.Write("access.log", edited + Lines(300, 10));
       }, HitsIn(0, 310)},
  };
  // clang-format on
  for (const Scenario& s : scenarios) {
    Place p;
    s.first(p);
    const long long first = p.Count();
    s.between(p);
    EXPECT_EQ(p.Count(), s.secondHits) << s.name << "\n" << p.last.out;
    EXPECT_EQ(p.Saved(), first + s.secondHits) << s.name;
    if (std::string(s.name) == "edited where it was counted") {
      EXPECT_NE(p.last.out.find(FormatText("access.log %4lld  (begins like a log counted before, then differs: counted "
                                           "whole)",
                                           static_cast<long long>(HitsIn(0, 310)))),
                std::string::npos)
          << p.last.out;
    }
  }
}

// Snapshots taken of a log at any byte, and compressed files cut inside a
// line, counted run after run: the saved count is the number of hit lines
// ever written, each counted once, whichever file showed it first.
TEST(NewOnly, SnapshotsAndCutLinesCountEachHitLineOnce) {
  const std::string big = Lines(0, 3000);       // over 1,024 lines: its marks are spread
  const std::string line = LogLine(10);         // a hit
  const size_t cut = line.find("vadevid") + 3;  // inside the hit text
  struct Case {
    const char* name;
    std::vector<std::function<void(Place&)>> runs;  // each followed by a saved new-only run
    long long saved;                                // the hit lines ever written, and those of a forgotten file again
  };
  auto rotate = [](Place& p) {
    fs::rename(p.logs + "access.log", p.logs + "access.log.1");
    p.Write("access.log", Lines(5000, 4));
  };
  // clang-format off
  const Case cases[] = {
      {"an older snapshot of a log of over 1,024 lines, rotated and still there",
       {[&](Place& p) { p.Write("access.log", big); }, rotate,
        [&](Place& p) { p.Write("access.log.snap", Lines(0, 1501)); }},
       HitsIn(0, 3000) + HitsIn(5000, 4)},
      {"a compressed snapshot cut inside a line, of a log rotated and still there",
       {[&](Place& p) { p.Write("access.log", Lines(0, 5)); }, rotate,
        [&](Place& p) {
          p.Write("access.log.snap.gz", Compressed(Compression::Gzip, Lines(0, 3) + LogLine(3).substr(0, 20)));
        }},
       HitsIn(0, 5) + HitsIn(5000, 4)},
      {"a compressed copy taken while the last line was half written, the line completed later",
       {[&](Place& p) {
          p.Write("access.log", Lines(0, 10) + line.substr(0, cut));
          p.Write("access.log.copy.gz", Compressed(Compression::Gzip, Lines(0, 10) + line.substr(0, cut)));
        },
        [&](Place& p) { p.Append("access.log", line.substr(cut) + Lines(11, 4)); }},
       HitsIn(0, 15)},
      {"a compressed log whose first member ends inside its first line",
       {[&](Place& p) { p.Write("access.log.gz", Compressed(Compression::Gzip, line.substr(0, line.size() - 1))); },
        [&](Place& p) { p.Append("access.log.gz", Compressed(Compression::Gzip, std::string(1, '\n').append(Lines(11, 4)))); }},
       1 + HitsIn(11, 4)},
      // --forget counts the file named whole once more, and no other file.
      {"an older snapshot forgotten, then the log it was taken of grows",
       {[&](Place& p) { p.Write("access.log", Lines(0, 20)); },
        [&](Place& p) { p.Write("access.log.snap", Lines(0, 5)); },
        [&](Place& p) { EXPECT_EQ(RunCount({"--ini", p.ini, "--forget", p.logs + "access.log.snap"}).status, 0); },
        [&](Place& p) { p.Append("access.log", Lines(20, 2)); }},
       HitsIn(0, 20) + HitsIn(0, 5) + HitsIn(20, 2)},
  };
  // clang-format on
  for (const Case& c : cases) {
    Place p;
    for (const auto& step : c.runs) {
      step(p);
      p.Count();
    }
    EXPECT_EQ(p.Saved(), c.saved) << c.name << "\n" << p.last.out;
  }
}

TEST(NewOnly, ACopyInAnotherFolderOrLaterInTheSameRunCountsNothing) {
  Place p;
  const std::string other = p.dir.MakeDir("other");
  p.Write("access.log", Lines(0, 300));
  test::WriteFile(other + "access.log", Lines(0, 300));
  EXPECT_EQ(p.Count(), HitsIn(0, 300));
  EXPECT_EQ(p.Count(other), 0);
  // Two copies met in one run: the second one counts nothing, with one worker
  // or many, and so does a shorter snapshot of it.
  for (const char* jobs : {"1", "8"}) {
    Place q;
    q.Write("access.log", Lines(0, 300));
    q.Write("access.log.1", Lines(0, 300));
    q.Write("access.log.2", Lines(0, 120));
    q.Write("access.log.3.gz", Compressed(Compression::Gzip, Lines(0, 300)));
    EXPECT_EQ(q.Count("", "access.log*", {"--jobs", jobs}), HitsIn(0, 300)) << jobs << "\n" << q.last.out;
    EXPECT_NE(q.last.out.find("Files skipped as already counted: 3"), std::string::npos) << q.last.out;
  }
}

// Copies and snapshots of one content, a grown one and one that only shares
// its first lines, met in one run: what each line says, and which files are
// skipped, is the same with 15 workers as with one, every time.
TEST(NewOnly, TheVerdictsDoNotDependOnTheNumberOfWorkers) {
  Place p;
  p.Write("access.log.1", Lines(0, 300));
  p.Write("access.log", Lines(0, 350));
  for (const int n : {1, 100, 151, 200, 300}) p.Write("access.log.snap-" + std::to_string(n), Lines(0, n));
  p.Write("access.log.2.gz", Compressed(Compression::Gzip, Lines(0, 200)));
  p.Write("access.log.other", Lines(0, 100) + Lines(900, 20));
  p.Write("access.log.copy", Lines(0, 350));
  auto fresh = [&] {
    for (const char* f : {"Tallyvane.ini", "Tallyvane.ledger", "Tallyvane.ledger-wal", "Tallyvane.ledger-shm"})
      fs::remove(p.dir.Path() + f);
  };
  // Two runs each: over a new ledger, and once more over what the first saved
  // with a line appended to the log.
  auto twoRuns = [&](const char* jobs) {
    fresh();
    p.Count("", "access.log*", {"--jobs", jobs});
    std::string out = p.last.out;
    p.Append("access.log", Lines(350, 2));
    p.Count("", "access.log*", {"--jobs", jobs});
    p.Write("access.log", Lines(0, 350));
    return out + p.last.out;
  };
  const std::string one = twoRuns("1");
  EXPECT_NE(one.find("Files skipped as already counted: 8"), std::string::npos) << one;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(twoRuns("15"), one) << "run " << i;
}

// Runs saving at once over the same folder: each line is in the saved count
// once; a run that another's save overtook saves nothing and says so.
TEST(NewOnly, RunsSavingAtOnceCountEachLineOnce) {
  Place p;
  p.Write("access.log", Lines(0, 400));
  p.Write("access.log.1", Lines(400, 400));
  constexpr int kRuns = 20;
  int refused = 0;
  for (const int status :
       RunCountAtOnce({"--folder", p.logs, "--mask", "access.log*", "--ini", p.ini, "--new-only", "--save"}, kRuns)) {
    ASSERT_TRUE(status == 0 || status == 1) << "status " << status;
    refused += status == 1;
  }
  EXPECT_EQ(p.Saved(), HitsIn(0, 800)) << refused << " of " << kRuns << " refused";
  EXPECT_EQ(p.Count(), 0);
}

TEST(NewOnly, WithoutYesNothingChangesAndForgetCountsAFileWholeAgain) {
  Place p;
  p.Write("access.log", Lines(0, 50));
  const test::CmdResult no = RunCount({"--folder", p.logs, "--mask", "*.log", "--ini", p.ini, "--new-only"});
  EXPECT_EQ(no.status, 0);
  EXPECT_FALSE(fs::exists(p.dir.Path() + "Tallyvane.ledger"));
  EXPECT_EQ(p.Count("", "*.log"), HitsIn(0, 50));
  EXPECT_EQ(p.Count("", "*.log"), 0);
  const test::CmdResult list = RunCount({"--ini", p.ini, "--ledger-list"});
  EXPECT_EQ(list.out, p.logs + "access.log\t" + std::to_string(Lines(0, 50).size()) + "\t" +
                          std::to_string(HitsIn(0, 50)) + "\t2009-07-27\n");
  const test::CmdResult forgot = RunCount({"--ini", p.ini, "--forget", p.logs + "access.log"});
  EXPECT_EQ(forgot.status, 0) << forgot.err;
  EXPECT_EQ(p.Count("", "*.log"), HitsIn(0, 50));
  // --all counts every line, as without the ledger.
  EXPECT_EQ(p.Count("", "*.log", {"--all"}), HitsIn(0, 50));
}

TEST(NewOnly, ADamagedLedgerEndsTheRunNamingIt) {
  Place p;
  p.Write("access.log", Lines(0, 50));
  EXPECT_EQ(p.Count("", "*.log"), HitsIn(0, 50));
  const std::string ledger = p.dir.Path() + "Tallyvane.ledger";
  test::WriteFile(ledger, std::string(4096, 'x'));
  const std::string ini = test::ReadFile(p.ini);
  const test::CmdResult r = RunCount({"--folder", p.logs, "--mask", "*.log", "--ini", p.ini, "--new-only", "--save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(ledger), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(p.ini), ini);
  EXPECT_EQ(test::ReadFile(ledger), std::string(4096, 'x'));
}

// A week of a log rotated daily in the way logrotate does it (rename, create,
// compress the day before; copytruncate on one day), counted and saved after
// every rotation and between them: the saved count is the number of hit lines
// ever written, exactly.
TEST(NewOnly, AWeekOfRotationCountsEveryHitLineOnce) {
  Place p;
  int next = 0, written = 0;
  auto log = [&](int lines) {
    p.Append("access.log", Lines(next, lines));
    written += HitsIn(next, lines);
    next += lines;
  };
  p.Write("access.log", "");
  for (int day = 1; day <= 7; ++day) {
    log(150 + 10 * day);
    p.Count();
    log(40);  // the server goes on writing before the rotation
    const std::string& L = p.logs;
    // Older generations move up; the one before yesterday's is compressed.
    for (int g = 6; g >= 2; --g)
      if (fs::exists(L + "access.log." + std::to_string(g) + ".gz"))
        fs::rename(L + "access.log." + std::to_string(g) + ".gz", L + "access.log." + std::to_string(g + 1) + ".gz");
    if (fs::exists(L + "access.log.1")) {
      test::WriteFile(L + "access.log.2.gz", Compressed(Compression::Gzip, test::ReadFile(L + "access.log.1")));
      fs::remove(L + "access.log.1");
    }
    if (day == 4) {  // copytruncate
      test::WriteFile(L + "access.log.1", test::ReadFile(L + "access.log"));
      test::WriteFile(L + "access.log", "");
    } else {
      fs::rename(L + "access.log", L + "access.log.1");
      p.Write("access.log", "");
    }
    log(25);
    p.Count();
  }
  EXPECT_EQ(p.Saved(), written);
}

}  // namespace
}  // namespace tv
