// The tally as both fronts use it: the lines before the question, the commit
// of a run's outcome, and values typed by hand.
#include "state/TallyService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "state/Ledger.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using Lines = std::vector<std::string>;

DateValue Date(int y, int m, int d) { return *MakeDate(y, m, d); }

RunOutcome Outcome(int64_t hits, DateValue high) {
  RunOutcome o;
  o.FilesFound = true;
  o.Files = {{"a.log", hits}};
  o.TotalHits = hits;
  o.HighDate = high;
  return o;
}

struct Tally {
  test::TempDir dir;
  std::string ini = dir.Path() + "Tallyvane.ini";
  TallyService tally{ini};
  std::string File() const { return dir.Read("Tallyvane.ini"); }
};

TEST(TallyService, LinesBeforeTheQuestion) {
  struct Case {
    const char* what;
    SavedValues saved;
    RunOutcome outcome;
    Lines lines;
  };
  const Case cases[] = {
      {"a date",
       {Date(2000, 1, 1), 10},
       Outcome(3, Date(2000, 10, 11)),
       {"High date from files: 10/11/2000, saved date: 01/01/2000", "Current hit count is 13, saved hit count is 10"}},
      {"no date",
       {5, 0},
       Outcome(2, 0),
       {"No file date information, saved date will remain at 01/04/1900",
        "Current hit count is 2, saved hit count is 0"}},
      {"past 32 bits",
       {0, 2147483647},
       Outcome(1, 0),
       {"No file date information, saved date will remain at 12/30/1899",
        "Current hit count is 2147483648, saved hit count is 2147483647"}},
      // The figure a Yes would need is shown whole; the save refuses it.
      {"past the largest count",
       {0, INT64_MAX},
       Outcome(1, 0),
       {"No file date information, saved date will remain at 12/30/1899",
        "Current hit count is 9223372036854775808, saved hit count is 9223372036854775807"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SaveQuestionLines(c.outcome, c.saved), c.lines) << c.what;
}

// The count grows by the run's hits; the date moves only forward, also when
// the same hits are committed twice.
TEST(TallyService, CommitAddsTheHitsAndMovesTheDateOnlyForward) {
  const DateValue high = Date(2000, 10, 10);
  struct Case {
    DateValue saved, high, expect;
  };
  const Case cases[] = {{high - 5, high, high}, {high, high, high}, {high + 5, high, high + 5}, {high, 0, high}};
  for (const Case& c : cases) {
    Tally t;
    t.tally.Write(c.saved, 7);
    const SavedValues written = t.tally.Commit(Outcome(1, c.high));
    EXPECT_EQ(written, (SavedValues{c.expect, 8}));
    EXPECT_EQ(t.tally.Current(), written);
    EXPECT_EQ(t.tally.Commit(Outcome(1, c.high)).Count, 9) << "twice is counted twice";
  }
}

TEST(TallyService, CommitPastTheLargestCountIsRefusedAndChangesNothing) {
  Tally t;
  t.tally.Write(Date(2009, 1, 1), INT64_MAX - 1);
  const std::string before = t.File();
  EXPECT_THROW_MSG(t.tally.Commit(Outcome(2, Date(2010, 1, 1))), CountLimitError,
                   "The saved hit count 9223372036854775806 cannot take 2 more hits without passing the largest "
                   "count, 9223372036854775807; nothing was saved");
  EXPECT_EQ(t.File(), before);
  EXPECT_EQ(t.tally.Commit(Outcome(1, Date(2010, 1, 1))).Count, INT64_MAX) << "up to the largest is kept";
  EXPECT_THROW_MSG(t.tally.Commit(Outcome(1, 0)), CountLimitError,
                   "The saved hit count 9223372036854775807 cannot take 1 more hit without passing the largest "
                   "count, 9223372036854775807; nothing was saved");
}

// A new-only run's contents go into the ledger with the values; nothing when
// the count is refused.
TEST(TallyService, RefusedCommitLeavesTheLedgerAsItWas) {
  Tally t;
  t.tally.Load();
  RunOutcome o = Outcome(1, 0);
  CountedFile c;
  c.Content = CountedContent{};
  c.Content->Key = FingerprintOf("head");
  c.Content->Offset = 4;
  c.Place.Path = "/logs/a.log";
  o.Counted = {c};
  o.CountedAgainst = 0;
  t.dir.Write("Tallyvane.ini", "[General]\nSaveCount=9223372036854775807\n");
  EXPECT_THROW(t.tally.Commit(o), CountLimitError);
  EXPECT_FALSE(Ledger::OpenExisting(t.tally.LedgerFileName())) << "no ledger made for a refused save";
  t.tally.Write(0, INT64_MAX);  // a ledger from here on
  o.CountedAgainst = 1;
  EXPECT_THROW(t.tally.Commit(o), CountLimitError);
  EXPECT_TRUE(Ledger::OpenExisting(t.tally.LedgerFileName())->All().empty());
  t.tally.Write(0, 5);
  o.CountedAgainst = 2;
  EXPECT_EQ(t.tally.Commit(o).Count, 6);
  EXPECT_EQ(Ledger::OpenExisting(t.tally.LedgerFileName())->All().size(), 1u);
  EXPECT_EQ(t.tally.OpenCounted()->Generation(), 3);
  EXPECT_THROW(t.tally.Commit(o), LedgerError) << "a second commit of what was looked up before the first";
}

TEST(TallyService, TypedValuesAreWrittenOnlyOverTheValuesTheEditStartedFrom) {
  Tally t;
  t.tally.Write(Date(2009, 6, 30), 40);
  const SavedValues shown = t.tally.Current();
  t.tally.Commit(Outcome(10, Date(2009, 12, 1)));  // a save made meanwhile
  EXPECT_EQ(t.tally.WriteTyped(shown, Date(2009, 6, 30), 12), (SavedValues{Date(2009, 12, 1), 50}));
  EXPECT_EQ(t.tally.Current().Count, 50) << "nothing written";
  EXPECT_EQ(t.tally.WriteTyped(t.tally.Current(), Date(2009, 6, 30), 12), std::nullopt);
  EXPECT_EQ(t.tally.Current(), (SavedValues{Date(2009, 6, 30), 12}));

  // A run's latest date has a time of day, which the file does not keep: the
  // values a save returned are still the file's.
  const SavedValues saved = t.tally.Commit(Outcome(1, Date(2009, 7, 1) + 0.75));
  EXPECT_EQ(t.tally.WriteTyped(saved, Date(2009, 7, 2), 20), std::nullopt);
  EXPECT_EQ(t.tally.Current(), (SavedValues{Date(2009, 7, 2), 20}));
}

TEST(TallyService, CurrentWritesNothing) {
  Tally t;
  EXPECT_EQ(t.tally.Current(), SavedValues{});
  EXPECT_FALSE(std::filesystem::exists(t.ini));
  t.tally.Load();
  EXPECT_TRUE(std::filesystem::exists(t.ini));
}

}  // namespace
}  // namespace tv
