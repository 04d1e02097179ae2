#include "counting/NewLines.h"

#include <gtest/gtest.h>

#include <map>

#include "counting/Scanner.h"

namespace tv {
namespace {

using Verdict = NewLinesFilter::Verdict;

// The ledger as a map; what a count learns is kept as a save would keep it.
class MapLedger : public CountedLookup {
 public:
  std::optional<CountedContent> Find(const Digest& head, int64_t headLength) override {
    const auto it = entries_.find({head, headLength});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<CountedContent> FindByPrefix(const Digest& prefix, int64_t length) override {
    std::optional<CountedContent> best;
    for (const auto& [key, c] : entries_)
      for (const auto& [l, d] : c.Prefixes)
        if (l == length && d == prefix && (!best || c.Offset > best->Offset)) best = c;
    return best;
  }
  std::optional<CountedContent> FindFile(uint64_t, uint64_t) override { return std::nullopt; }
  std::vector<CountedContent> Contents() override {
    std::vector<CountedContent> out;
    for (const auto& [key, c] : entries_) out.push_back(c);
    return out;
  }
  std::vector<int64_t> ShortHeadLengths() override {
    std::vector<int64_t> out;
    for (const auto& [key, c] : entries_)
      if (key.second < kHeadBytes) out.push_back(key.second);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  void Keep(const CountedContent& c) { entries_[{c.Head, c.HeadLength}] = c; }

 private:
  std::map<std::pair<Digest, int64_t>, CountedContent> entries_;
};

struct Outcome {
  Verdict verdict;
  int64_t hits;
};

// One new-only count of a file's decoded bytes, read a few bytes at a time so
// that the head and the offset fall inside reads; kept in the ledger.
Outcome Count(MapLedger& ledger, const std::string& bytes, bool compressed) {
  std::optional<int64_t> limit;
  if (!compressed) {
    const size_t lf = bytes.rfind('\n');
    limit = lf == std::string::npos ? 0 : static_cast<int64_t>(lf + 1);
  }
  MemorySource inner(bytes, 777);
  NewLinesFilter filter(inner, ledger, limit);
  PlainScanner scanner(64);
  const ScanResult r = ScanNewBytes(scanner, filter, MakeTerms("hit", ""));
  if (auto c = filter.Counted(r.Hits, r.HighDate)) ledger.Keep(*c);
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

TEST(NewLinesFilter, BytesChangedBeforeTheOffsetSkipTheFile) {
  MapLedger ledger;
  const std::string log = Lines(0, 300);
  ASSERT_EQ(Count(ledger, log, false).hits, 300);
  std::string edited = log;
  edited[log.size() - 10] = 'Z';  // inside the last counted line, after the head
  const Outcome o = Count(ledger, edited + Lines(300, 5), false);
  EXPECT_EQ(o.verdict, Verdict::Changed);
  EXPECT_EQ(o.hits, 0);
}

TEST(NewLinesFilter, AShortFileGrowsPastItsHead) {
  MapLedger ledger;
  const std::string small = Lines(0, 2);  // about 100 bytes
  ASSERT_LT(small.size(), static_cast<size_t>(kHeadBytes));
  EXPECT_EQ(Count(ledger, small, false).hits, 2);
  const std::string big = small + Lines(2, 200);  // about 10 KiB
  const Outcome grown = Count(ledger, big, false);
  EXPECT_EQ(grown.verdict, Verdict::Grown);
  EXPECT_EQ(grown.hits, 200);
  // The short copy is still known, and so is the grown file, and so is an
  // older snapshot of it of any number of whole lines.
  EXPECT_EQ(Count(ledger, small, false).verdict, Verdict::AlreadyCounted);
  EXPECT_EQ(Count(ledger, Lines(0, 1), false).verdict, Verdict::AlreadyCounted);
  EXPECT_EQ(Count(ledger, Lines(0, 50) + "hit cut sh", false).verdict, Verdict::AlreadyCounted);
  EXPECT_EQ(Count(ledger, big, true).hits, 0);
  // A content that only shares its first line is another one.
  EXPECT_EQ(Count(ledger, Lines(0, 1) + "other hit\n", false).verdict, Verdict::New);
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
