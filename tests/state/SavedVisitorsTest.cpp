// The visitors that saved once-a-day runs counted: kept per day in the ledger
// with the values they were counted into, and refused when another run saved
// one of them meanwhile.
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "state/Ledger.h"
#include "state/Settings.h"
#include "state/TallyService.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

constexpr DayNumber kDay = 40000;  // 2009-07-06
// Keys on both sides of the signed range the ledger stores them in.
constexpr uint64_t kHigh = 0x8000000000000005u, kTop = ~uint64_t(0);

using Keys = std::vector<uint64_t>;

struct Files {
  test::TempDir dir;
  std::string ini = dir.Path() + "Tallyvane.ini";
  std::string ledger = dir.Path() + "Tallyvane.ledger";
  TallyService tally{ini};

  Keys DayKeys(DayNumber day) const {
    Keys keys = tally.OpenVisitors()->DayKeys(day);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  int64_t Query(const std::string& sql) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(ledger.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int64(st, 0);
    else
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }
  void Exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ledger.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

// A once-a-day run's outcome: one hit per visitor, on its day.
RunOutcome Outcome(const std::vector<VisitorKey>& visitors) {
  RunOutcome o;
  o.FilesFound = true;
  o.Rules.OnceADay = true;
  for (const VisitorKey& v : visitors) {
    o.Days.AddDay(v.Day, 1);
    o.HighDate = std::max(o.HighDate, static_cast<DateValue>(v.Day));
  }
  o.TotalHits = o.Days.Total();
  o.Files = {{"a.log", o.TotalHits}};
  o.NewVisitors = visitors;
  return o;
}

// Everything a save changes, to tell that a refused one changed nothing.
struct Snapshot {
  std::string ini;
  SavedValues values;
  SavedHistory history;
  int64_t generation;
  bool operator==(const Snapshot& o) const {
    return ini == o.ini && values == o.values && history.Days == o.history.Days &&
           history.Adjustments == o.history.Adjustments && history.Saved == o.history.Saved &&
           generation == o.generation;
  }
};

Snapshot Take(const Files& f) {
  return {f.dir.Read("Tallyvane.ini"), f.tally.Current(), f.tally.History(),
          Ledger::OpenExisting(f.ledger)->Totals().Generation};
}

TEST(SavedVisitors, ASaveKeepsEachDaysVisitors) {
  Files f;
  EXPECT_EQ(f.DayKeys(kDay), Keys{}) << "no ledger yet";
  EXPECT_FALSE(std::filesystem::exists(f.ledger)) << "looking made none";

  // Handed twice, or out of order, a visitor is still kept once.
  f.tally.Commit(Outcome({{kDay, 0}, {kDay, 7}, {kDay, kHigh}, {kDay, kTop}, {kDay + 1, 7}}));
  AddRunToSavedValues(f.ini, f.ledger, kDay, 2, {}, std::nullopt, false, {},
                      {{kDay + 3, 9}, {kDay + 2, 4}, {kDay + 2, 4}});
  EXPECT_EQ(f.DayKeys(kDay), (Keys{0, 7, kHigh, kTop}));
  EXPECT_EQ(f.DayKeys(kDay + 1), Keys{7});
  EXPECT_EQ(f.DayKeys(kDay + 2), Keys{4});
  EXPECT_EQ(f.DayKeys(kDay + 3), Keys{9});
  EXPECT_EQ(f.DayKeys(kDay - 1), Keys{});
  EXPECT_EQ(f.Query("SELECT count(*) FROM visitor"), 7);

  // A lost ledger is never taken for one without visitors.
  std::filesystem::remove(f.ledger);
  EXPECT_THROW_MSG(f.tally.OpenVisitors(), LedgerError,
                   "The ledger " + f.ledger + " is missing: the settings file " + f.ini +
                       " shows 2 saves made with it; restore it, or start a new one with --new-ledger");
}

// A visitor saved by another run since this one read its day's keys: the
// whole save is refused, and keys, values and history stay as they were.
TEST(SavedVisitors, AVisitorSavedMeanwhileRefusesTheWholeSave) {
  Files f;
  f.tally.Commit(Outcome({{kDay, 1}, {kDay, kHigh}, {kDay + 1, 7}}));
  const Snapshot before = Take(f);
  RunOutcome late = Outcome({{kDay, 3}, {kDay, kHigh}, {kDay + 2, 9}});
  CountedFile counted;
  counted.Content = CountedContent{};
  counted.Content->Key = FingerprintOf("head");
  counted.Content->Whole = counted.Content->Key;
  counted.Place.Path = "/logs/a.log";
  late.Counted = {counted};
  EXPECT_THROW_MSG(f.tally.Commit(late), LedgerError,
                   "Some of the visitors this run counted once a day were saved by another run meanwhile (in the "
                   "ledger " +
                       f.ledger + "), so nothing was saved; count again");
  EXPECT_EQ(Take(f), before);
  EXPECT_EQ(f.DayKeys(kDay), (Keys{1, kHigh}));
  EXPECT_EQ(f.DayKeys(kDay + 2), Keys{});
  EXPECT_TRUE(f.tally.Contents().empty());

  // Counted again without it, the run saves.
  late.NewVisitors.erase(late.NewVisitors.begin() + 1);
  late.Days = {};
  late.Days.AddDay(kDay, 1);
  late.Days.AddDay(kDay + 2, 1);
  late.TotalHits = 2;
  EXPECT_EQ(f.tally.Commit(late).Count, 5);
  EXPECT_EQ(f.DayKeys(kDay), (Keys{1, 3, kHigh}));
  EXPECT_EQ(f.DayKeys(kDay + 2), Keys{9});
  EXPECT_EQ(f.tally.Contents().size(), 1u);
}

// A ledger of the release before the visitors keeps its contents, history and
// values and gains an empty table of them; one that cannot be written is read
// as it is, with no visitors, and left so.
TEST(SavedVisitors, ALedgerFromBeforeTheVisitorsIsUpgradedInPlace) {
  Files f;
  CountedFile counted;
  counted.Content = CountedContent{};
  counted.Content->Key = FingerprintOf("head");
  counted.Content->Whole = counted.Content->Key;
  counted.Content->Hits = 3;
  counted.Place.Path = "/logs/a.log";
  DayHits days;
  days.AddDay(kDay, 2);
  days.AddUndated(1);
  AddRunToSavedValues(f.ini, f.ledger, kDay, 3, {counted}, 0, false, days);
  WriteSavedValues(f.ini, kDay, 10);
  const Snapshot before = Take(f);
  const std::vector<CountedContent> contents = f.tally.Contents();
  ASSERT_EQ(contents.size(), 1u);
  ASSERT_EQ(before.history.Days, days);
  ASSERT_EQ(before.history.Adjustments.size(), 1u);
  // What that release wrote: the same tables without the visitors.
  f.Exec("DROP TABLE visitor; PRAGMA user_version=3;");
  ASSERT_EQ(f.Query("PRAGMA user_version"), 3);

  ASSERT_EQ(chmod(f.ledger.c_str(), 0444), 0);
  const std::string bytes = f.dir.Read("Tallyvane.ledger");
  EXPECT_EQ(f.DayKeys(kDay), Keys{});
  EXPECT_EQ(f.tally.History().Days, days);
  EXPECT_EQ(f.dir.Read("Tallyvane.ledger"), bytes);
  EXPECT_FALSE(std::filesystem::exists(f.ledger + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(f.ledger + "-shm"));
  ASSERT_EQ(chmod(f.ledger.c_str(), 0644), 0);

  EXPECT_EQ(f.DayKeys(kDay), Keys{});
  EXPECT_EQ(f.Query("PRAGMA user_version"), 4);
  EXPECT_EQ(Take(f), before);
  EXPECT_EQ(f.tally.Contents(), contents);
  f.tally.Commit(Outcome({{kDay, 5}}));
  EXPECT_EQ(f.DayKeys(kDay), Keys{5});
  EXPECT_EQ(f.tally.Current().Count, 11);
}

// Saves killed at any moment: once started again, a day's visitor is kept
// exactly when its run's hit is, and the saved count holds them all.
TEST(SavedVisitors, KilledSavesKeepTheVisitorsWithTheCount) {
  Files f;
  f.tally.Commit(Outcome({{kDay, 1}}));
  std::mt19937 rng(20261227);
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(test::KilledWhileSaving(
        [&] {
          // Each run: one visitor on a day of its own, whose key is its day.
          for (int i = 1;; ++i) {
            const auto day = static_cast<DayNumber>(kDay + round * 10000 + i);
            f.tally.Commit(Outcome({{day, static_cast<uint64_t>(day)}}));
          }
        },
        rng))
        << "the saver stopped by itself";
    const SavedValues v = f.tally.Load();
    const SavedHistory h = f.tally.History();
    ASSERT_EQ(h.Saved, v) << "round " << round;
    ASSERT_EQ(static_cast<int64_t>(h.Days.Days().size()), v.Count) << "round " << round;
    ASSERT_EQ(f.Query("SELECT count(*) FROM visitor"), v.Count) << "round " << round;
    for (const DayCount& d : h.Days.Days())
      ASSERT_EQ(f.DayKeys(d.Day), Keys{d.Day == kDay ? 1 : static_cast<uint64_t>(d.Day)}) << "round " << round;
  }
}

}  // namespace
}  // namespace tv
