// Count runs with hit rules: each line of a table against each rule and all
// of them, the same counts from the plain and the fast scanner, any number of
// workers and any piece size, visitors counted once a day across files,
// pieces and saved runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "counting/CountRun.h"
#include "counting/FastScanner.h"
#include "platform/Text.h"
#include "tests/counting/FakeRun.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::FakeRun;
using test::TempDir;

// Each pair is a range with equal ends, so 200 and 206 pass and the table's 304 and 404 rows are
// refused.
HitRules StatusOnly() {
  HitRules r;
  r.Statuses = {{200, 200}, {206, 206}};
  return r;
}
// The text is in upper case, while the table's row has "Chrome/120.0" and still expects Excluded:
// a line's case does not matter to the rule.
HitRules ExcludeOnly() {
  HitRules r;
  r.Excludes = {"CHROME/"};
  return r;
}
// The switch and the list are set together. The table checks both cases, as "Googlebot/2.1" and
// "googlebot/2.1" are each refused by GOOGLEBOT.
HitRules CrawlersOnly() {
  HitRules r;
  r.NoCrawlers = true;
  r.Crawlers = {"GOOGLEBOT", "WGET/"};
  return r;
}
HitRules OnceOnly() {
  HitRules r;
  r.OnceADay = true;
  return r;
}
// Built from the single-rule sets, so a change to one of them changes this one too, and the ByAll
// column of the table may have to follow.
HitRules All() {
  HitRules r = StatusOnly();
  r.Excludes = ExcludeOnly().Excludes;
  r.NoCrawlers = true;
  r.Crawlers = CrawlersOnly().Crawlers;
  r.OnceADay = true;
  return r;
}

// What a rule does with one line: counts it or names what left it out.
enum V { Counts, Excluded, Status, Crawler, Unreadable };

// A line's text and the verdict it must get under each rule set. ByAll holds one verdict even
// where two rules refuse the line: the 304 row from Wget is Status there, not Crawler, since a
// line is left out under one reason.
struct Line {
  std::string Text;
  V ByStatus, ByExclude, ByCrawlers, ByAll;
};

// Every line holds the path; each is counted alone, so that once a day never
// meets a repeat here.
const std::vector<Line>& Table() {
  static const std::vector<Line> kLines = {
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" 200 512)x", Counts, Counts, Counts,
       Counts},
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" 206 512 "-" "Mozilla/5.0 Chrome/120.0")x",
       Counts, Excluded, Counts, Excluded},
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" 304 0 "-" "Wget/1.21")x", Status,
       Counts, Crawler, Status},
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" 404 9 "-" "Mozilla/5.0 (compatible; Googlebot/2.1)")x",
       Status, Counts, Crawler, Status},
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" 200 512 "-" "mozilla/5.0 (compatible; googlebot/2.1)")x",
       Counts, Counts, Crawler, Crawler},
      // A quote escaped inside the request does not end it.
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip?q=\"x\" 404 HTTP/1.1" 200 5 "-" "curl/8")x",
       Counts, Counts, Counts, Counts},
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" - 0 "-" "Firefox/1")x", Unreadable,
       Counts, Counts, Unreadable},
      // A line cut inside the request, and one cut inside the user agent.
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTT)x", Unreadable, Counts, Counts, Unreadable},
      {R"x(10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip HTTP/1.1" 200 5 "-" "Wget/1.2)x", Counts, Counts,
       Crawler, Crawler},
      {R"x(2001:db8::1 - - [01/Mar/2024:10:00:00 +0000] "GET /dl/app.zip with spaces HTTP/1.1" 206 5 "-" "X")x", Counts,
       Counts, Counts, Counts},
      {"10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"" +
           std::string(5000, 'a') + "Googlebot\"",
       Counts, Counts, Crawler, Crawler},
      {"no fields at all /dl/app.zip", Unreadable, Counts, Counts, Unreadable},
  };
  return kLines;
}

// What two runs must share to be called the same. Lines holds the results pane and also the
// per-day counts RunRules adds, so the defaulted comparison catches a hit put on the wrong day
// even when the totals agree.
struct Counted {
  int64_t Hits = 0;
  LeftOut Left;
  std::vector<std::string> Lines;
  bool operator==(const Counted&) const = default;
};

// Lets gtest print a Counted in readable form when a comparison fails; the tests also stream it
// into their own messages.
std::ostream& operator<<(std::ostream& os, const Counted& c) {
  os << c.Hits << " hits; excluded " << c.Left.Excluded << ", status " << c.Left.Status << ", crawlers "
     << c.Left.Crawlers << ", repeats " << c.Left.Repeats << ", unreadable " << c.Left.Unreadable;
  for (const std::string& l : c.Lines) os << "\n  " << l;
  return os;
}

// A run over the folder with these rules; kind: "plain", "fast" (one small
// block, so long lines take the slow path) or a parallel run.
Counted RunRules(const std::string& folder, const HitRules& rules, const std::string& kind, unsigned jobs = 1,
                 uint64_t piece = RunOptions{}.PieceSize, SavedVisitors* saved = nullptr, RunOutcome* out = nullptr) {
  FakeRun host;
  host.folder = folder;
  host.match1 = "/dl/app.zip";
  // FakeRun has no field for rules, so they are set on the request it builds. The request copies
  // the texts, so the folder and match must be set on the host before this call.
  RunRequest request = host.Request();
  request.Rules = rules;
  // The run takes ownership of what OpenVisitors returns. The small wrapper is what gets
  // destroyed, while the test's own object lives on and can be asked afterwards which days were
  // looked up.
  if (saved)
    request.OpenVisitors = [saved]() -> std::unique_ptr<SavedVisitors> {
      struct Borrowed : SavedVisitors {
        SavedVisitors& inner;
        explicit Borrowed(SavedVisitors& i) : inner(i) {}
        std::vector<uint64_t> DayKeys(DayNumber day) override { return inner.DayKeys(day); }
      };
      return std::make_unique<Borrowed>(*saved);
    };
  RunOutcome outcome;
  if (kind == "plain") {
    PlainScanner plain(7);
    outcome = tv::RunCount(request, host, plain);
  } else if (kind == "fast") {
    FastScanner fast(64);
    outcome = tv::RunCount(request, host, fast);
  } else {
    // Jobs and piece size are used in this branch alone. Calls for "plain" or "fast" may therefore
    // pass any values, such as a piece of 0.
    request.Options.Jobs = jobs;
    request.Options.PieceSize = piece;
    request.Options.MakeScanner = [] { return std::make_unique<FastScanner>(64); };
    outcome = tv::RunCount(request, host);
  }
  // These lines must be added after the run, because FakeRun clears its lines when the run begins.
  // They make the hits of each day part of what Counted compares.
  for (const DayCount& d : outcome.Days.Days())
    host.lines.push_back("day " + IsoDayText(d.Day) + " " + std::to_string(d.Hits));
  host.lines.push_back("undated " + std::to_string(outcome.Days.Undated()));
  // Holds for each run made through here, whatever the rules: the dated and undated hits add up to
  // the total, so a hit taken back as a repeat must leave its day as well.
  EXPECT_EQ(outcome.Days.Total(), outcome.TotalHits);
  if (out) *out = outcome;
  return {outcome.TotalHits, outcome.Left, host.lines};
}

// Adds up the left-out counts a list of verdicts should give. Counts adds nothing, and Repeats
// stays 0, so comparing with this also asserts that the run found no repeat visitors.
LeftOut Expected(const std::vector<V>& verdicts) {
  LeftOut l;
  for (const V v : verdicts) {
    if (v == Excluded) ++l.Excluded;
    if (v == Status) ++l.Status;
    if (v == Crawler) ++l.Crawlers;
    if (v == Unreadable) ++l.Unreadable;
  }
  return l;
}

TEST(HitRulesRun, EachLineAgainstEachRuleAndAllOfThem) {
  // Verdict is a pointer to a member of Line: it picks the table column that belongs to the rule
  // set, so one loop serves all four.
  const struct {
    const char* Name;
    HitRules Rules;
    V Line::*Verdict;
  } kRules[] = {{"status", StatusOnly(), &Line::ByStatus},
                {"exclude", ExcludeOnly(), &Line::ByExclude},
                {"crawlers", CrawlersOnly(), &Line::ByCrawlers},
                {"all", All(), &Line::ByAll}};
  for (const char* ends : {"\n", "\r\n"}) {
    for (const auto& rule : kRules) {
      for (size_t i = 0; i < Table().size(); ++i) {
        TempDir dir;
        dir.Write("a.log", Table()[i].Text + ends);
        // For example, row 2 (304, Wget) gives Status for "status", Counts for "exclude", Crawler
        // for "crawlers" and Status for "all".
        const V want = Table()[i].*rule.Verdict;
        for (const char* kind : {"plain", "fast"}) {
          const Counted got = RunRules(dir.Path(), rule.Rules, kind);
          // The file holds a single line, so a run gives one hit or none, and a refused line must
          // show up under exactly one reason below.
          EXPECT_EQ(got.Hits, want == Counts ? 1 : 0) << rule.Name << " " << kind << " line " << i << got;
          EXPECT_EQ(got.Left, Expected({want})) << rule.Name << " " << kind << " line " << i << got;
        }
      }
      // The whole table in one file: the sums, the same whichever way it is read.
      TempDir dir;
      std::string text;
      std::vector<V> verdicts;
      for (const Line& l : Table()) {
        text += l.Text + ends;
        verdicts.push_back(l.*rule.Verdict);
      }
      dir.Write("a.log", text);
      const Counted plain = RunRules(dir.Path(), rule.Rules, "plain");
      EXPECT_EQ(plain.Left, Expected(verdicts)) << rule.Name << plain;
      EXPECT_EQ(plain, RunRules(dir.Path(), rule.Rules, "fast")) << rule.Name;
      // The row with 5000 letters is far longer than a piece of 97, so records here cross many
      // seams between pieces.
      EXPECT_EQ(plain, RunRules(dir.Path(), rule.Rules, "parallel", 3, 97)) << rule.Name;
    }
  }
  // Once a day alone: one line, one visitor, always counted.
  for (const Line& l : Table()) {
    // Lines the status rule calls unreadable, even the one with no fields, count here: once a day
    // refuses repeats, not lines it cannot place.
    TempDir dir;
    dir.Write("a.log", l.Text + "\n");
    EXPECT_EQ(RunRules(dir.Path(), OnceOnly(), "fast").Hits, 1) << l.Text;
  }
}

TEST(HitRulesRun, TheLeftOutLineFollowsTheTotalAndTheLatestDateIsOfCountedHits) {
  TempDir dir;
  dir.Write("a.log",
            "1.1.1.1 - - [01/Mar/2024:10:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"Firefox\"\n"
            "1.1.1.1 - - [09/Mar/2024:10:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"Googlebot\"\n"
            "1.1.1.1 - - [07/Mar/2024:10:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 404 5 \"-\" \"Firefox\"\n");
  FakeRun host;
  host.folder = dir.Path();
  host.match1 = "/dl/app.zip";
  RunRequest request = host.Request();
  request.Rules = All();
  const RunOutcome o = tv::RunCount(request, host);
  // The checks below index from the end; with fewer than two lines, size() - 2 would wrap round to
  // a huge index.
  ASSERT_GE(host.lines.size(), 2u);
  EXPECT_NE(host.lines[host.lines.size() - 2].find("All files"), std::string::npos);
  EXPECT_EQ(host.lines.back(), LeftOutLine(All(), o.Left));
  // The second line is refused as a crawler and the third for its 404. Their dates, 9 and 7 March,
  // are later than the counted hit's, so the latest date must stay 1 March.
  EXPECT_EQ(o.TotalHits, 1);
  EXPECT_EQ(o.HighDate, *MakeDate(2024, 3, 1));
  // Without rules nothing is added after the total.
  FakeRun plain;
  plain.folder = dir.Path();
  plain.match1 = "/dl/app.zip";
  test::RunCount(plain);
  EXPECT_NE(plain.lines.back().find("All files"), std::string::npos);
}

// One visit: a hit line's visitor and day (0: undated).
struct Visit {
  // Days must have one digit, since VisitLine writes a fixed "0" before them: 2 becomes
  // "[02/Mar/2024:", but 10 would become "[010/Mar/2024:".
  int Day = 0;
  std::string Client, Agent;
};

// An undated visit gets "-" in place of the stamp. An empty agent leaves out the referrer and
// agent fields altogether rather than writing empty quotes.
std::string VisitLine(const Visit& v) {
  return v.Client + " - - " +
         (v.Day == 0 ? std::string("-") : "[0" + std::to_string(v.Day) + "/Mar/2024:01:02:03 +0000]") +
         " \"GET /dl/app.zip HTTP/1.1\" 200 5" + (v.Agent.empty() ? "" : " \"-\" \"" + v.Agent + "\"") + "\n";
}

// The choices are few so that repeats are common: 4 clients, 3 agents once case is ignored, and 3
// days make 36 different dated visits, while one file has 5 to 84 lines. About one visit in ten is
// undated.
std::vector<Visit> RandomVisits(std::mt19937& rng, size_t lines) {
  static const char* kClients[] = {"10.0.0.1", "10.0.0.2", "2001:db8::7", "host.example"};
  static const char* kAgents[] = {"Firefox/1", "FIREFOX/1", "Chrome/2", ""};
  std::vector<Visit> out;
  for (size_t i = 0; i < lines; ++i)
    out.push_back({rng() % 10 == 0 ? 0 : 1 + int(rng() % 3), kClients[rng() % 4], kAgents[rng() % 4]});
  return out;
}

TEST(HitRulesRun, AVisitorCountsOnceADayWhateverTheWorkersAndPieces) {
  // The seed is fixed and the numbers are taken with % instead of a library distribution, so a
  // failing round comes back the same on each platform.
  std::mt19937 rng(25);
  for (int round = 0; round < 4; ++round) {
    std::map<std::string, std::vector<Visit>> files;
    TempDir dir;
    for (size_t f = 0, n = 1 + rng() % 5; f < n; ++f) {
      const std::string name = "f" + std::to_string(f) + ".log";
      files[name] = RandomVisits(rng, 5 + rng() % 80);
      std::string text;
      // About one line in five is followed by one without the path. It is no hit, so it must not
      // appear among the left-out counts either.
      for (const Visit& v : files[name]) text += VisitLine(v) + (rng() % 5 ? "" : "a line that is no hit\n");
      dir.Write(name, text);
    }
    RunOutcome outcome;
    const Counted want = RunRules(dir.Path(), OnceOnly(), "plain", 1, 0, nullptr, &outcome);
    // What each file counts, in the order the run lists them; the key is of
    // the upper-cased texts, so agents that differ by case are one visitor.
    std::set<std::tuple<int, std::string, std::string>> seen;
    // The set above lives across the files of a round, so a visitor counted in one file is a
    // repeat in the next. That is why the files are walked in the run's own order: it decides
    // which file gets the hit.
    int64_t repeats = 0;
    ASSERT_EQ(outcome.Files.size(), files.size());
    for (const FileHits& f : outcome.Files) {
      int64_t hits = 0;
      for (const Visit& v : files.at(f.Name)) {
        // The test for day 0 comes first, so undated visits count each time and never enter the
        // set. For dated ones, insert reports true just for the first visit of that day, client
        // and agent.
        if (v.Day == 0 || seen.insert({v.Day, AsciiUpperText(v.Client), AsciiUpperText(v.Agent)}).second)
          ++hits;
        else
          ++repeats;
      }
      EXPECT_EQ(f.Hits, hits) << f.Name;
    }
    EXPECT_EQ(want.Left.Repeats, repeats);
    EXPECT_EQ(outcome.NewVisitors.size(), seen.size());
    // The sorted order lets the parallel runs below be compared with plain equality, whatever
    // order their workers finished in.
    EXPECT_TRUE(std::is_sorted(outcome.NewVisitors.begin(), outcome.NewVisitors.end()));
    EXPECT_EQ(want, RunRules(dir.Path(), OnceOnly(), "fast"));
    // Covers more workers than files (16 against at most 5) and pieces from a single byte up to
    // the default size.
    for (const unsigned jobs : {2u, 3u, 16u})
      for (const uint64_t piece : {uint64_t(1), uint64_t(13), uint64_t(200), RunOptions{}.PieceSize}) {
        RunOutcome p;
        EXPECT_EQ(want, RunRules(dir.Path(), OnceOnly(), "parallel", jobs, piece, nullptr, &p))
            << "jobs " << jobs << ", piece " << piece;
        EXPECT_EQ(p.NewVisitors, outcome.NewVisitors);
      }
  }
}

// Saved visitors as a map the test keeps, counting its lookups.
struct MapVisitors : SavedVisitors {
  std::map<DayNumber, std::vector<uint64_t>> Keys;
  std::vector<DayNumber> Asked;
  // Keys[day] makes an empty entry for a day with nothing saved, so such a day gives no keys. The
  // call is noted first, so Asked shows repeated lookups.
  std::vector<uint64_t> DayKeys(DayNumber day) override {
    Asked.push_back(day);
    return Keys[day];
  }
};

TEST(HitRulesRun, AVisitorSavedThatDayIsARepeatAndCountsAgainTheNextDay) {
  TempDir dir;
  dir.Write("a.log",
            "10.0.0.1 - - [01/Mar/2024:16:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"Firefox\"\n"
            "10.0.0.2 - - [01/Mar/2024:16:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"Firefox\"\n"
            "10.0.0.1 - - [02/Mar/2024:08:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"firefox\"\n");
  // DayNumber counts whole days, so first + 1 below is 2 March.
  const DayNumber first = static_cast<DayNumber>(*MakeDate(2024, 3, 1));
  MapVisitors saved;
  // The first line of the file is thus a repeat before the run starts. The second is another
  // client and the third another day, so both count: 2 hits, 1 repeat.
  saved.Keys[first] = {VisitorHash("10.0.0.1", "Firefox")};
  for (const char* kind : {"plain", "parallel"}) {
    // The same object serves both runs, so the lookups of the first must not be added to those of
    // the second.
    saved.Asked.clear();
    RunOutcome o;
    const Counted got = RunRules(dir.Path(), OnceOnly(), kind, 3, 50, &saved, &o);
    EXPECT_EQ(got.Hits, 2) << kind << got;
    EXPECT_EQ(got.Left.Repeats, 1) << kind;
    // The agent is written "firefox" in the file and "FIREFOX" here: the hash must be the same for
    // both. The saved visitor is not among the new ones, as it was not counted.
    const std::vector<VisitorKey> want = {{first, VisitorHash("10.0.0.2", "Firefox")},
                                          {first + 1, VisitorHash("10.0.0.1", "FIREFOX")}};
    std::vector<VisitorKey> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(o.NewVisitors, sorted) << kind;
    // Each day's saved keys are looked up once.
    std::sort(saved.Asked.begin(), saved.Asked.end());
    // Two lines fall on 1 March, yet the day is asked for once. Sorting first leaves the order of
    // the lookups open.
    EXPECT_EQ(saved.Asked, (std::vector<DayNumber>{first, first + 1})) << kind;
    EXPECT_EQ(o.HighDate, *MakeDate(2024, 3, 2));
  }
  // The saved visitor the only one of its day: the day is gone from the days,
  // and the latest date with it.
  saved.Keys[first + 1] = {VisitorHash("10.0.0.1", "Firefox")};
  const Counted got = RunRules(dir.Path(), OnceOnly(), "fast", 1, 0, &saved);
  EXPECT_EQ(got.Hits, 1);
  // The last line is the undated count, so the one before it is the last day listed. Had the
  // emptied 2 March been kept, it would stand here instead.
  EXPECT_EQ(got.Lines.end()[-2], "day 2024-03-01 1");
}

// Random lines of the bytes that decide how a record is read and what the
// rules see, through every way of reading them.
TEST(HitRulesRun, RandomTextsGiveTheSameCountsEverywhere) {
  // The loop below refers to byte 26 by its index, 15, so adding or moving entries before it means
  // changing that number. The last entry, 90 letters, is longer than the fast scanner's block of
  // 64.
  static const std::string kBits[] = {"/dl/app.zip",
                                      "/DL/APP.ZIP",
                                      "[10/Oct/2000:13:55:36 -0700]",
                                      "[11/Oct/2000:00:00:00]",
                                      "\"GET /\" ",
                                      "\"",
                                      "\\\"",
                                      " 200 ",
                                      " 206 ",
                                      " 404 ",
                                      " - ",
                                      "\"Googlebot\"",
                                      "\"Firefox\"",
                                      "chrome/",
                                      "\r",
                                      "\x1a",
                                      " ",
                                      "10.0.0.1 ",
                                      std::string(90, 'q')};
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
      for (size_t k = rng() % 7; k > 0; --k) {
        const size_t pick = rng() % std::size(kBits);
        // A byte 26 can end the file or skip what follows it, so seven in eight are dropped;
        // otherwise little of the text would be read at all.
        if (pick == 15 && rng() % 8) continue;
        text += kBits[pick];
      }
      text += rng() % 4 ? "\n" : "\r\n";
    }
    TempDir dir;
    dir.Write("a.log", text);
    // The second file repeats the last two thirds of the first, usually starting in the middle of
    // a record. Its dated visitors were mostly seen already, which gives once a day repeats across
    // files.
    dir.Write("b.log", text.substr(text.size() / 3));
    for (const HitRules& rules : {StatusOnly(), ExcludeOnly(), CrawlersOnly(), OnceOnly(), All()}) {
      const Counted want = RunRules(dir.Path(), rules, "plain");
      EXPECT_EQ(want, RunRules(dir.Path(), rules, "fast")) << "round " << round;
      // Pieces of one byte put a seam at each position, including between a CR and its LF and
      // inside stamps and quotes.
      for (const uint64_t piece : {uint64_t(1), uint64_t(29)})
        EXPECT_EQ(want, RunRules(dir.Path(), rules, "parallel", 3, piece)) << "round " << round << ", piece " << piece;
    }
  }
}

TEST(HitRulesRun, ARecordTooLongToReadIsUnreadableForEveryReader) {
  TempDir dir;
  const std::string head = "10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] \"GET /dl/app.zip HTTP/1.1\" 200 5 \"-\" \"";
  // The first record passes the limit by its head and closing quote. It holds nothing the exclude
  // rule refuses, so Unreadable can come from its length alone; the short record after it shows
  // that reading goes on correctly at the next line.
  dir.Write("a.log", head + std::string(kMaxRuledRecord, 'a') + "\"\n" + head + "Firefox\"\n");
  for (const char* kind : {"plain", "fast", "parallel"}) {
    const Counted got = RunRules(dir.Path(), ExcludeOnly(), kind, 2);
    EXPECT_EQ(got.Hits, 1) << kind;
    EXPECT_EQ(got.Left.Unreadable, 1) << kind;
  }
}

}  // namespace
}  // namespace tv
