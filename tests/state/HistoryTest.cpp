// The saved history: every save's commit adds its run's days, and whatever
// else moved the saved count becomes an adjustment, so that the two always
// add up to it.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "state/IniFile.h"
#include "state/Ledger.h"
#include "state/Settings.h"
#include "state/TallyService.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

constexpr DayNumber kDay = 40000;  // 2009-07-06

DayHits Days(std::initializer_list<DayCount> days, int64_t undated = 0) {
  DayHits h;
  for (const DayCount& d : days) h.AddDay(d.Day, d.Hits);
  h.AddUndated(undated);
  return h;
}

struct Files {
  test::TempDir dir;
  std::string ini = dir.Path() + "Tallyvane.ini";
  std::string ledger = dir.Path() + "Tallyvane.ledger";
  TallyService tally{ini};

  // A run's save with these days; its hits are theirs.
  SavedValues Save(const DayHits& days) const {
    DateValue high = 0;
    if (!days.Days().empty()) high = days.Days().back().Day;
    return AddRunToSavedValues(ini, ledger, high, days.Total(), {}, std::nullopt, false, days);
  }
  // The settings file edited outside the program: the count replaced, every
  // other line kept.
  void EditCount(int64_t count) const {
    IniText text(dir.Read("Tallyvane.ini"));
    text.WriteString("General", "SaveCount", std::to_string(count));
    dir.Write("Tallyvane.ini", text.Text());
  }
};

std::vector<int64_t> HitsOf(const std::vector<HistoryAdjustment>& adjustments) {
  std::vector<int64_t> hits;
  for (const HistoryAdjustment& a : adjustments) hits.push_back(a.Hits);
  return hits;
}

// Wider than a count: days and adjustments may each pass the largest one.
__int128 Sum(const SavedHistory& h) {
  __int128 sum = h.Days.Undated();
  for (const DayCount& d : h.Days.Days()) sum += d.Hits;
  for (const HistoryAdjustment& a : h.Adjustments) sum += a.Hits;
  return sum;
}

std::string Utc(time_t t) { return UtcTimeText(static_cast<int64_t>(t)); }

// A ledger as the release before the history wrote it: its tables, one
// commit's totals and its owner.
void WriteLedgerWithoutHistory(const std::string& path, int64_t generation, int64_t count, const std::string& id,
                               const std::string& settings) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE content(key BLOB NOT NULL, whole BLOB NOT NULL, counted INTEGER NOT NULL, marks BLOB NOT NULL,"
      " hits INTEGER NOT NULL, high_date REAL NOT NULL, holder TEXT NOT NULL, holder_device INTEGER NOT NULL,"
      " holder_inode INTEGER NOT NULL, holder_size INTEGER NOT NULL, PRIMARY KEY(key, whole)) WITHOUT ROWID;"
      "CREATE TABLE place(path TEXT PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL,"
      " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, key BLOB NOT NULL,"
      " content BLOB NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE totals(id INTEGER PRIMARY KEY CHECK(id = 1), generation INTEGER NOT NULL,"
      " saved_count INTEGER NOT NULL, saved_date REAL NOT NULL);"
      "CREATE TABLE owner(id INTEGER PRIMARY KEY CHECK(id = 1), tally TEXT NOT NULL, settings TEXT NOT NULL);"
      "INSERT INTO totals VALUES (1, " +
      std::to_string(generation) + ", " + std::to_string(count) + ", 39000);" + "INSERT INTO owner VALUES (1, '" + id +
      "', '" + settings + "');" + "PRAGMA application_id=1414941767; PRAGMA user_version=2;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Each case's saves, then the history shown: its days, the adjustments'
// hits, and the saved count they add up to.
TEST(SavedHistory, AddsUpToTheSavedCountWhateverMovedIt) {
  struct Case {
    const char* name;
    std::function<void(Files&)> steps;
    DayHits days;
    std::vector<int64_t> adjustments;
    int64_t saved;
  };
  const Case cases[] = {
      {"nothing saved yet", [](Files&) {}, {}, {}, 0},
      {"saves of runs add their days, undated apart",
       [](Files& f) {
         f.Save(Days({{kDay, 3}, {kDay + 1, 1}}, 2));
         f.Save(Days({{kDay + 1, 4}, {kDay - 5, 1}}));
         f.Save({});  // a run without hits
       },
       Days({{kDay - 5, 1}, {kDay, 3}, {kDay + 1, 5}}, 2),
       {},
       11},
      {"a count typed up, then down",
       [](Files& f) {
         f.Save(Days({{kDay, 5}}));
         WriteSavedValues(f.ini, kDay, 12);
         ASSERT_EQ(WriteSavedValuesIfUnchanged(f.ini, f.ledger, {kDay, 12}, kDay, 2), std::nullopt);
         f.Save(Days({{kDay, 1}}));
       },
       Days({{kDay, 6}}),
       {7, -10},
       3},
      {"a typed date alone changes no count",
       [](Files& f) {
         f.Save(Days({{kDay, 5}}));
         WriteSavedValues(f.ini, kDay + 30, 5);
       },
       Days({{kDay, 5}}),
       {},
       5},
      {"a count typed before any save", [](Files& f) { WriteSavedValues(f.ini, 0, -4); }, {}, {-4}, -4},
      {"a settings file edited outside, then a save",
       [](Files& f) {
         f.Save(Days({{kDay, 5}}));
         f.EditCount(9);
         f.Save(Days({{kDay + 2, 2}}));
       },
       Days({{kDay, 5}, {kDay + 2, 2}}),
       {4},
       11},
      {"a settings file edited outside, not saved since: shown pending",
       [](Files& f) {
         f.Save(Days({{kDay, 5}}));
         f.EditCount(1);
       },
       Days({{kDay, 5}}),
       {-4},
       1},
      {"a count from before the history, then a save",
       [](Files& f) {
         f.dir.Write("Tallyvane.ini", "[General]\nSavedate=07/01/2009\nSaveCount=100\n");
         f.Save(Days({{kDay, 5}}));
       },
       Days({{kDay, 5}}),
       {100},
       105},
      {"a count from before the history, no ledger yet",
       [](Files& f) { f.dir.Write("Tallyvane.ini", "[General]\nSaveCount=100\n"); },
       {},
       {100},
       100},
      // Days counted, then a count typed down by as much: more than one
      // count can hold, apart.
      {"past the largest count",
       [](Files& f) {
         f.Save(Days({{kDay, INT64_MAX}}));
         WriteSavedValues(f.ini, kDay, INT64_MIN);
         f.Save(Days({{kDay + 1, 1}}));
       },
       Days({{kDay, INT64_MAX}, {kDay + 1, 1}}),
       {INT64_MIN, -INT64_MAX},
       INT64_MIN + 1},
  };
  for (const Case& c : cases) {
    Files f;
    c.steps(f);
    if (HasFatalFailure()) return;
    const SavedHistory h = f.tally.History();
    EXPECT_EQ(h.Days, c.days) << c.name;
    EXPECT_EQ(HitsOf(h.Adjustments), c.adjustments) << c.name;
    EXPECT_EQ(h.Saved, f.tally.Current()) << c.name;
    EXPECT_EQ(h.Saved.Count, c.saved) << c.name;
    EXPECT_TRUE(Sum(h) == c.saved) << c.name;
  }
}

// An adjustment is kept with the moment it was made: a typed count with the
// time of its save, one found in a settings file edited outside with the
// time that file was written.
TEST(SavedHistory, AdjustmentsKeepWhenTheyWereMade) {
  Files f;
  f.Save(Days({{kDay, 5}}));
  const time_t before = std::time(nullptr);
  WriteSavedValues(f.ini, kDay, 8);
  const time_t after = std::time(nullptr);
  std::vector<HistoryAdjustment> a = f.tally.History().Adjustments;
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(std::regex_match(a[0].At, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << a[0].At;
  EXPECT_TRUE(a[0].At >= Utc(before) && a[0].At <= Utc(after)) << a[0].At;

  f.EditCount(10);
  const timespec written[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14T22:13:20Z
  ASSERT_EQ(utimensat(AT_FDCWD, f.ini.c_str(), written, 0), 0);
  a = f.tally.History().Adjustments;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1], (HistoryAdjustment{"2023-11-14T22:13:20Z", 2}));
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00Z");
}

// A ledger of the release before opens with its commits and an empty
// history, which the next save starts.
TEST(SavedHistory, ALedgerFromBeforeTheHistoryIsUpgradedInPlace) {
  Files f;
  const std::string id = "00112233445566778899aabbccddeeff";
  WriteLedgerWithoutHistory(f.ledger, 3, 50, id, f.ini);
  f.dir.Write("Tallyvane.ini", "[General]\nSavedate=10/10/2006\nSaveCount=50\nGeneration=3\nLedgerid=" + id + "\n");
  {
    const auto ledger = Ledger::OpenExisting(f.ledger);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->Totals().Generation, 3);
    EXPECT_EQ(ledger->Totals().SavedCount, 50);
    EXPECT_EQ(ledger->History().Sum, 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.ledger.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), 4);
  sqlite3_finalize(version);
  sqlite3_close(db);

  SavedHistory h = f.tally.History();
  EXPECT_TRUE(h.Days.Empty());
  EXPECT_EQ(HitsOf(h.Adjustments), std::vector<int64_t>{50}) << "the count from before, pending";
  EXPECT_EQ(f.Save(Days({{kDay, 2}})).Count, 52);
  h = f.tally.History();
  EXPECT_EQ(h.Days, Days({{kDay, 2}}));
  EXPECT_EQ(HitsOf(h.Adjustments), std::vector<int64_t>{50});
  EXPECT_EQ(Ledger::OpenExisting(f.ledger)->Totals().Generation, 4);
}

// A lost ledger refuses every save, which would leave the history short of
// the saved count; loads and the history still read the settings file.
TEST(SavedHistory, ALostLedgerRefusesEverySave) {
  Files f;
  f.Save(Days({{kDay, 5}}));
  std::filesystem::remove(f.ledger);
  const std::string ini = f.dir.Read("Tallyvane.ini");
  const std::string missing = "The ledger " + f.ledger + " is missing: the settings file " + f.ini +
                              " shows 1 saves made with it; restore it, or start a new one with --new-ledger";
  EXPECT_THROW_MSG(f.Save(Days({{kDay, 1}})), LedgerError, missing);
  EXPECT_THROW_MSG(WriteSavedValues(f.ini, kDay, 9), LedgerError, missing);
  EXPECT_THROW_MSG(WriteSavedValuesIfUnchanged(f.ini, f.ledger, {kDay, 5}, kDay, 9), LedgerError, missing);
  EXPECT_THROW_MSG(f.tally.CheckLedger(false), LedgerError, missing);
  EXPECT_EQ(f.dir.Read("Tallyvane.ini"), ini);
  EXPECT_FALSE(std::filesystem::exists(f.ledger)) << "no new ledger taken for the lost one";
  EXPECT_EQ(LoadSavedValues(f.ini).Count, 5);
  const SavedHistory h = f.tally.History();
  EXPECT_TRUE(h.Days.Empty());
  EXPECT_EQ(HitsOf(h.Adjustments), std::vector<int64_t>{5});
  EXPECT_FALSE(std::filesystem::exists(f.ledger)) << "reading the history writes nothing";

  // A damaged ledger is told, not taken for none.
  f.dir.Write("Tallyvane.ledger", "not a database, and long enough to look like one's header......................");
  EXPECT_THROW(f.tally.History(), LedgerError);
}

// A history changed in the ledger outside the program is told, never shown
// with days a date cannot have or sums that wrap: every form of the history
// adds up to the saved count, or fails with the ledger's name.
TEST(SavedHistory, AHistoryEditedInTheLedgerIsToldNotShown) {
  // clang-format off
  const struct { const char* what; const char* sql; } cases[] = {
      {"a day past 9999-12-31",           "INSERT INTO day_hits VALUES (2958466, 1)"},
      {"a day past what a day number holds", "INSERT INTO day_hits VALUES (9999999999, 1)"},
      {"a day before 0001-01-01",         "INSERT INTO day_hits VALUES (-693594, 1)"},
      {"the zero date, which is undated", "INSERT INTO day_hits VALUES (0, 1)"},
      {"a day with no hits",              "UPDATE day_hits SET hits = 0 WHERE day = 40000"},
      {"a day with hits taken away",      "UPDATE day_hits SET hits = -2 WHERE day = 40000"},
      {"hits that are no number",         "UPDATE day_hits SET hits = 'many' WHERE day = 40000"},
      {"more hits on a day",              "UPDATE day_hits SET hits = 9 WHERE day = 40000"},
      {"days whose month passes 64 bits", "INSERT INTO day_hits VALUES (40002, 9223372036854775807),"
                                          " (40003, 9223372036854775807)"},
      {"an adjustment removed",           "DELETE FROM adjustment"},
      {"undated hits taken away",         "UPDATE totals SET undated = -1"},
  };
  // clang-format on
  for (const auto& c : cases) {
    Files f;
    f.Save(Days({{kDay, 3}, {kDay + 1, 1}}, 2));
    WriteSavedValues(f.ini, kDay + 1, 10);
    f.Save(Days({{kDay + 1, 1}}));
    ASSERT_EQ(Sum(f.tally.History()), 11) << c.what;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.ledger.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.what << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    try {
      const SavedHistory h = f.tally.History();
      ADD_FAILURE() << c.what << ": shown, adding up to " << static_cast<long long>(Sum(h));
    } catch (const LedgerError& e) {
      EXPECT_NE(std::string(e.what()).find("The ledger " + f.ledger + " cannot be used: its history is damaged"),
                std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

// Saves killed at any moment: once started again, the history adds up to the
// saved count, and its days hold exactly the runs whose saves lasted.
TEST(SavedHistory, KilledSavesLeaveItAddingUp) {
  Files f;
  f.Save(Days({{kDay, 1}}));
  std::mt19937 rng(20261226);
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(test::KilledWhileSaving(
        [&] {
          // Each run: one hit on its own day, one on the shared one, one undated.
          for (int i = 1;; ++i) {
            DayHits run = Days({{kDay, 1}, {kDay + round * 1000 + i, 1}}, 1);
            f.Save(run);
            if (i % 3 == 0) WriteSavedValues(f.ini, kDay, LoadSavedValues(f.ini).Count + 2);
          }
        },
        rng))
        << "the saver stopped by itself";
    const SavedValues v = f.tally.Load();
    const SavedHistory h = f.tally.History();
    ASSERT_EQ(h.Saved, v) << "round " << round;
    ASSERT_TRUE(Sum(h) == v.Count) << "round " << round;
    // The runs that lasted: each left one day of its own.
    const int64_t runs = static_cast<int64_t>(h.Days.Days().size()) - 1;
    ASSERT_EQ(h.Days.Days().front(), (DayCount{kDay, runs + 1})) << "round " << round;
    ASSERT_EQ(h.Days.Undated(), runs) << "round " << round;
    for (const HistoryAdjustment& a : h.Adjustments) ASSERT_EQ(a.Hits, 2) << "round " << round;
    ASSERT_EQ(v.Count, 1 + 3 * runs + 2 * static_cast<int64_t>(h.Adjustments.size())) << "round " << round;
  }
}

}  // namespace
}  // namespace tv
