#include "counting/NewLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "counting/Scanner.h"
#include "tests/counting/MapLedger.h"

namespace tv {
namespace {

using Verdict = NewLinesFilter::Verdict;

using test::MapLedger;

struct Outcome {
  Verdict verdict;
  int64_t hits;
};

// One new-only count of a file's decoded bytes, read a few bytes at a time so
// that the key and the offsets fall inside reads; kept in the ledger.
Outcome Count(MapLedger& ledger, const std::string& bytes, bool compressed) {
  std::optional<int64_t> limit;
  if (!compressed) {
    const size_t lf = bytes.rfind('\n');
    limit = lf == std::string::npos ? 0 : static_cast<int64_t>(lf + 1);
  }
  MemorySource inner(bytes, 777);
  NewLinesFilter filter(
      inner, [&](const Fingerprint& key) { return ledger.WithKey(key); }, limit,
      [&] { return std::make_unique<MemorySource>(bytes, 333); },
      [&](const CountedContent& c, int64_t length, const Fingerprint& prefix) {
        return ledger.AskHolder(c, length, prefix);
      });
  PlainScanner scanner(64);
  const ScanResult r = ScanNewBytes(scanner, filter, MakeTerms("hit", ""));
  if (auto c = filter.Counted(r.Hits, r.HighDate))
    ledger.Keep(*c, filter.Replaces(), bytes.substr(0, static_cast<size_t>(c->Offset)));
  return {filter.Result(), r.Hits};
}

std::string Lines(int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) s += "hit line " + std::to_string(i) + " [01/Jan/2020:00:00:00 +0000]\n";
  return s;
}

TEST(NewLinesFilter, CountsEachLineOnceAcrossGrowthCopiesAndCompression) {
  const std::string day1 = Lines(0, 300);  // more than a head
  const std::string day2 = day1 + Lines(300, 100);
  struct Step {
    const char* what;
    std::string bytes;
    bool compressed;
    Verdict verdict;
    int64_t hits;
  };
  // clang-format off
  const Step steps[] = {
      {"first count",                     day1, false, Verdict::New,            300},
      {"the same again",                  day1, false, Verdict::AlreadyCounted, 0},
      {"100 lines appended",              day2, false, Verdict::Grown,          100},
      {"a copy of the older snapshot",    day1, false, Verdict::AlreadyCounted, 0},
      {"compressed after rotation",       day2, true,  Verdict::AlreadyCounted, 0},
      {"a half-written last line",        day2 + "hit partial", false, Verdict::AlreadyCounted, 0},
      {"the line completed",              day2 + "hit partial line\n", false, Verdict::Grown, 1},
      {"another first byte: new content", std::string("X").append(day2, 1).append("hit partial line\n"),
                                                false, Verdict::New, 400},
  };
  // clang-format on
  MapLedger ledger;
  for (const Step& s : steps) {
    const Outcome o = Count(ledger, s.bytes, s.compressed);
    EXPECT_EQ(o.verdict, s.verdict) << s.what;
    EXPECT_EQ(o.hits, s.hits) << s.what;
  }
}

int64_t HitsIn(const std::string& bytes) {
  MemorySource whole(bytes);
  return PlainScanner(64).Scan(whole, MakeTerms("hit", "")).Hits;
}

// Logs that share their first lines, however many, are different logs: each
// is counted whole and once. One edited where it was counted looks the same
// and is counted whole too: logs are appended, not edited.
TEST(NewLinesFilter, LogsThatShareTheirFirstLinesAreEachCountedWhole) {
  std::string health;
  for (int i = 0; health.size() < 70 * 70; ++i) health += "GET /health " + std::to_string(i % 7) + " HTTP/1.1 200\n";
  // clang-format off
  const struct { const char* what; std::string shared; int ownA, ownB; } cases[] = {
      {"4 KiB shared",            std::string(health, 0, 4096 - 4096 % 70) + Lines(0, 1), 5, 5},
      {"4.9 KB of health checks", health, 40, 3},
      {"64 KiB shared",           Lines(0, 1300), 7, 9},
      {"most of a file",          Lines(0, 3000), 1, 1},
      {"the second one shorter",  Lines(0, 400), 50, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    MapLedger ledger;
    const std::string a = c.shared + Lines(10000, c.ownA), b = c.shared + Lines(20000, c.ownB);
    EXPECT_EQ(Count(ledger, a, false).hits, HitsIn(a)) << c.what;
    const Outcome o = Count(ledger, b, false);
    EXPECT_EQ(o.verdict, Verdict::Differs) << c.what;
    EXPECT_EQ(o.hits, HitsIn(b)) << c.what;
    // Each again: nothing new; each grown: only its new lines.
    EXPECT_EQ(Count(ledger, a, false).hits, 0) << c.what;
    EXPECT_EQ(Count(ledger, b, true).hits, 0) << c.what;
    EXPECT_EQ(Count(ledger, b + Lines(30000, 2), false).hits, 2) << c.what;
    EXPECT_EQ(Count(ledger, a + Lines(40000, 3), false).hits, 3) << c.what;
  }
  // A log edited inside what was counted.
  MapLedger ledger;
  std::string log = Lines(0, 300);
  ASSERT_EQ(Count(ledger, log, false).hits, 300);
  log[log.size() - 10] = 'Z';
  const Outcome edited = Count(ledger, log + Lines(300, 5), false);
  EXPECT_EQ(edited.verdict, Verdict::Differs);
  EXPECT_EQ(edited.hits, 305);
}

// A shorter file that agrees with a counted content as far as it goes is a
// copy of an older state of it. The content keeps marks at every line end
// while it is short; past that a file that still holds it tells.
TEST(NewLinesFilter, AnOlderSnapshotCountsNothing) {
  MapLedger ledger;
  const std::string small = Lines(0, 2);
  EXPECT_EQ(Count(ledger, small, false).hits, 2);
  const std::string big = small + Lines(2, 200);  // about 10 KiB
  const Outcome grown = Count(ledger, big, false);
  EXPECT_EQ(grown.verdict, Verdict::Grown);
  EXPECT_EQ(grown.hits, 200);
  // clang-format off
  const struct { const char* what; std::string bytes; bool compressed; } snapshots[] = {
      {"the short state again",   small,                           false},
      {"one line",                Lines(0, 1),                     false},
      {"at a mark",               Lines(0, 7),                     false},
      {"between marks",           Lines(0, 50) + "hit cut sh",     false},
      {"compressed, cut",         big.substr(0, Lines(0, 50).size() + 10), true},
      {"the whole, compressed",   big,                             true},
  };
  // clang-format on
  for (const auto& s : snapshots) {
    const Outcome o = Count(ledger, s.bytes, s.compressed);
    EXPECT_EQ(o.verdict, Verdict::AlreadyCounted) << s.what;
    EXPECT_EQ(o.hits, 0) << s.what;
  }
  // One that parts from it between two marks is another log, whole.
  std::string parted = Lines(0, 50);
  parted[parted.size() - 5] = 'Q';
  EXPECT_EQ(Count(ledger, parted, false).hits, 50);
  // Past 1,024 lines the marks are spread out. With no file left that holds
  // the content, a snapshot that ends between two marks cannot be told from a
  // log that parts from it there, and is counted whole as another log.
  MapLedger spread;
  const std::string longLog = Lines(0, 1500);
  EXPECT_EQ(Count(spread, longLog, false).hits, 1500);
  spread.ForgetHolders();
  const std::vector<CountedContent> known = spread.WithKey(FingerprintOf(Lines(0, 1)));
  ASSERT_EQ(known.size(), 1u);
  EXPECT_LE(known[0].Marks.size(), kMostMarks);
  int n = 1100;
  while (std::any_of(known[0].Marks.begin(), known[0].Marks.end(),
                     [&](const Mark& m) { return m.Offset == static_cast<int64_t>(Lines(0, n).size()); }))
    ++n;
  const Outcome unsure = Count(spread, Lines(0, n), false);
  EXPECT_EQ(unsure.verdict, Verdict::Differs);
  EXPECT_EQ(unsure.hits, n);
  // At a mark it is told exactly.
  const Outcome atMark = Count(spread, longLog.substr(0, static_cast<size_t>(known[0].Marks[700].Offset)), false);
  EXPECT_EQ(atMark.verdict, Verdict::AlreadyCounted);
}

TEST(NewLinesFilter, LinesWithoutALineFeedWaitInAPlainFileButNotInACompressedOne) {
  MapLedger ledger;
  EXPECT_EQ(Count(ledger, "hit without end", false).hits, 0);
  EXPECT_EQ(Count(ledger, "hit without end", true).hits, 1);
  EXPECT_EQ(Count(ledger, "hit without end", true).verdict, Verdict::AlreadyCounted);
}

// A byte 26 that ends a file's text ends it for good: the lines after it, also
// those appended later, never count, as a whole count never counts them, and
// however far the scanner read ahead, the next run goes on from a line start.
TEST(NewLinesFilter, AByte26ThatEndsTheTextEndsItForEveryLaterRun) {
  const std::string Z(1, '\x1a');
  // clang-format off
  const struct { const char* what; std::string before, after; } cases[] = {
      {"26 first in a line, in the head",   Lines(0, 3),   Z + Lines(3, 2000)},
      {"26 first in a line, after the head", Lines(0, 200), Z + Lines(200, 2000)},
      {"second 26 on a line",               Lines(0, 3),   "hit" + Z + "x" + Z + "hit\n" + Lines(3, 2000)},
      {"a small file",                      Lines(0, 1),   Z + Lines(1, 1)},
  };
  // clang-format on
  for (const auto& c : cases)
    for (const bool compressed : {false, true}) {
      MapLedger ledger;
      std::string bytes = c.before + c.after;
      int64_t counted = 0;
      for (int day = 0; day < 3; ++day) {
        counted += Count(ledger, bytes, compressed).hits;
        MemorySource whole(bytes);
        EXPECT_EQ(counted, PlainScanner(64).Scan(whole, MakeTerms("hit", "")).Hits)
            << c.what << (compressed ? ", compressed" : ", plain") << ", day " << day;
        bytes += Lines(5000 + day * 10, 10);
      }
    }
}

// A compressed file is counted to its end, a last line without a line feed
// too; when members are appended to it later, that line goes on in them. It is
// one line, counted once, as a whole count counts it, whether its first part
// held the texts or only the whole line does.
TEST(NewLinesFilter, ALineGoingOnInAnAppendedMemberCountsOnce) {
  const std::string longPart(5000, 'y');  // longer than the bytes kept before the offset
  // clang-format off
  // plainFirst: the first member's bytes were counted first as the plain file
  // they were rotated from, up to its last line feed.
  const struct { const char* what; std::vector<std::string> members; bool plainFirst = false; } cases[] = {
      {"both parts hold the texts", {Lines(0, 3) + "hit one", " hit two\n" + Lines(3, 2)}},
      {"only the whole line does",  {Lines(0, 3) + "hi", "t two\n" + Lines(3, 2)}},
      {"in three members",          {Lines(0, 3) + "h", "i", "t\n"}},
      {"a short first member",      {"h", "it\n", Lines(0, 2)}},
      {"within the head",           {Lines(0, 3) + "hit", " more\n" + Lines(3, 200)}},
      {"a long line, a hit",        {Lines(0, 3) + "hit " + longPart, longPart + "\n" + Lines(3, 2)}},
      {"a long line, the hit after the cut", {Lines(0, 3) + longPart, longPart + " hit\n" + Lines(3, 2)}},
      {"a long line, the hit across the cut", {Lines(0, 3) + longPart + "h", "it" + longPart + "\n" + Lines(3, 2)}},
      {"a line feed member",        {Lines(0, 3) + "hit", "\n", Lines(3, 2)}},
      {"counted plain, then cut in a later member", {Lines(0, 3) + "\r", "hit", " more\n" + Lines(3, 2)}, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    MapLedger ledger;
    std::string bytes;
    int64_t counted = c.plainFirst ? Count(ledger, c.members[0], false).hits : 0;
    for (const std::string& member : c.members) {
      bytes += member;
      counted += Count(ledger, bytes, true).hits;
      MemorySource whole(bytes);
      EXPECT_EQ(counted, PlainScanner(64).Scan(whole, MakeTerms("hit", "")).Hits)
          << c.what << ", " << bytes.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace tv
