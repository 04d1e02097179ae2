#include "state/Ledger.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace tv {
namespace {

// What one file teaches: a content named after `name` and `offset`, and the
// place it was seen at.
CountedFile Content(const std::string& name, int64_t offset, int64_t hits, const std::string& path) {
  CountedContent c;
  c.Key = FingerprintOf(name);
  c.Offset = offset;
  c.Whole = FingerprintOf(name + " to " + std::to_string(offset));
  c.Marks = {{offset / 3, FingerprintOf(name + " mark 1")}, {offset / 2, FingerprintOf(name + " mark 2")}};
  c.Hits = hits;
  c.HighDate = 40000.0;
  c.HolderPath = path;
  c.HolderDevice = 0xFFFFFFFFFFFFFFF0u;  // beyond the signed range SQLite stores
  c.HolderInode = 42;
  c.HolderSize = offset + 7;
  CountedFile f;
  f.Content = c;
  f.Place.Path = path;
  f.Place.Device = 0xFFFFFFFFFFFFFFF0u;  // beyond the signed range SQLite stores
  f.Place.Inode = 42;
  f.Place.Size = offset + 7;
  f.Place.MtimeNs = 1700000000123456789;
  f.Place.CtimeNs = 1700000000987654321;
  f.Place.ContentKey = c.Key;
  f.Place.Content = c.Whole;
  return f;
}

// A name ending in ".ini" has it replaced, any other gains "-ledger": two
// settings files never share a ledger by their names.
TEST(Ledger, NamedAfterTheSettingsFile) {
  // clang-format off
  const struct { const char* settings; const char* ledger; } cases[] = {
      {"/etc/x/Tallyvane.ini",  "/etc/x/Tallyvane.ledger"},
      {"/etc/x/tally",          "/etc/x/tally-ledger"},
      {"/etc/x/tally.ini",      "/etc/x/tally.ledger"},
      {"/etc/x/a.INI",          "/etc/x/a.INI-ledger"},
      {"/etc/x/a.Ini",          "/etc/x/a.Ini-ledger"},
      {"/etc/x/a.ini",          "/etc/x/a.ledger"},
      {"/etc/x/a.ledger",       "/etc/x/a.ledger-ledger"},
      {"/etc/x/a.ini.bak",      "/etc/x/a.ini.bak-ledger"},
      {"/etc/x.ini/settings",   "/etc/x.ini/settings-ledger"},
      {"/etc/x/.ini",           "/etc/x/.ini-ledger"},
      {"relative.ini",          "relative.ledger"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(LedgerFileNameFor(c.settings), c.ledger) << c.settings;
}

// Every name of one settings file finds one ledger: a link to it leads to the
// ledger beside the file it names, as saving through the link writes that
// file, also when the file is not there yet.
TEST(Ledger, NamedAfterTheSettingsFileALinkLeadsTo) {
  test::TempDir dir;
  const std::string d = dir.Path();
  std::filesystem::create_directory(d + "real");
  dir.Write("real/Tallyvane.ini", "[General]\n");
  // clang-format off
  const struct { const char* link; const char* target; const char* ledger; } cases[] = {
      {"plain.ini",    "real/Tallyvane.ini", "real/Tallyvane.ledger"},
      {"twice.ini",    "plain.ini",          "real/Tallyvane.ledger"},
      {"real/in.ini",  "Tallyvane.ini",      "real/Tallyvane.ledger"},  // relative to the link's folder
      {"dangling.ini", "real/later.ini",     "real/later.ledger"},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::filesystem::create_symlink(c.target, d + c.link);
    EXPECT_EQ(LedgerFileNameFor(d + c.link), d + c.ledger) << c.link;
  }
  std::filesystem::create_symlink("loop.ini", d + "loop.ini");
  EXPECT_EQ(LedgerFileNameFor(d + "loop.ini"), d + "loop.ledger");
}

TEST(Ledger, MissingFileIsNoLedgerUntilCreated) {
  test::TempDir dir;
  const std::string path = dir.Path() + "t.ledger";
  EXPECT_EQ(Ledger::OpenExisting(path), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  auto ledger = Ledger::OpenOrCreate(path);
  EXPECT_EQ(ledger->Totals().Generation, 0);
  EXPECT_TRUE(ledger->All().empty());
  EXPECT_NE(Ledger::OpenExisting(path), nullptr);
}

TEST(Ledger, CommitKeepsEveryFieldAndAGrownContentTakesThePlaceOfTheOne) {
  test::TempDir dir;
  const std::string path = dir.Path() + "t.ledger";
  const CountedFile a = Content("log a", 100, 3, "/logs/a.log");
  CountedFile grown = Content("log a", 9000, 5, "/logs/a.log.1");
  grown.Replaces = {a.Content->Whole};
  {
    auto ledger = Ledger::OpenOrCreate(path);
    int64_t seen = -1;
    EXPECT_EQ(
        ledger->Commit({a, Content("log b", 50, 1, "/logs/b.log")}, {}, {}, 13, 40001.0, [&](int64_t g) { seen = g; }),
        1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(ledger->Commit({grown}, {}, {}, 15, 40002.0, nullptr), 2);
  }
  auto ledger = Ledger::OpenExisting(path);
  ASSERT_NE(ledger, nullptr);
  // The grown content alone is left of log a; each place is kept as noted.
  const std::vector<CountedContent> got = ledger->WithKey(FingerprintOf("log a"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], *grown.Content);
  const std::vector<FilePlace> places = ledger->PlacesUnder("/logs/");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0], a.Place);
  EXPECT_EQ(places[1], grown.Place);
  EXPECT_EQ(ledger->PlacesUnder("/logs/a").size(), 2u);
  EXPECT_TRUE(ledger->PlacesUnder("/log/").empty());
  ASSERT_EQ(ledger->All().size(), 2u);
  EXPECT_EQ(ledger->All()[0].HolderPath, "/logs/a.log.1");
  const LedgerTotals t = ledger->Totals();
  EXPECT_EQ(t.Generation, 2);
  EXPECT_EQ(t.SavedCount, 15);
  EXPECT_EQ(t.SavedDate, 40002.0);
}

TEST(Ledger, AFailedSettingsWriteRollsTheCommitBack) {
  test::TempDir dir;
  auto ledger = Ledger::OpenOrCreate(dir.Path() + "t.ledger");
  ledger->Commit({Content("one", 10, 1, "/a")}, {}, {}, 1, 0, nullptr);
  EXPECT_THROW(
      ledger->Commit({Content("two", 20, 2, "/b")}, {}, {}, 3, 0, [](int64_t) { throw std::runtime_error("refused"); }),
      std::runtime_error);
  EXPECT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(ledger->Totals().Generation, 1);
  EXPECT_EQ(ledger->Totals().SavedCount, 1);
}

TEST(Ledger, ForgetRemovesThePlaceAndTheContentsItNames) {
  test::TempDir dir;
  auto ledger = Ledger::OpenOrCreate(dir.Path() + "t.ledger");
  ledger->Commit({Content("one", 10, 1, "/a"), Content("two", 10, 1, "/b")}, {}, {}, 2, 0, nullptr);
  EXPECT_EQ(ledger->Forget("/a"), 2);  // its place and its content
  EXPECT_EQ(ledger->Forget("/a"), 0);
  ASSERT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(ledger->All()[0].HolderPath, "/b");
  const CountedContent two = *Content("two", 10, 1, "").Content;
  EXPECT_EQ(ledger->Forget("/nowhere", {{{two.Key, two.Whole}}}), 1);
  EXPECT_TRUE(ledger->All().empty());
  EXPECT_EQ(ledger->PlacesUnder("/").size(), 1u);  // the place of /b stays, and costs nothing
}

// A ledger is never silently replaced: anything that is not one of ours
// fails with its name, and the file stays as it was.
TEST(Ledger, RefusesWhatIsNotALedger) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string damaged;
  {
    const std::string path = dir.Path() + "good.ledger";
    Ledger::OpenOrCreate(path)->Commit({Content("one", 10, 1, "/a")}, {}, {}, 1, 0, nullptr);
    damaged = dir.Read("good.ledger");
    for (size_t i = 100; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  }
  const Case cases[] = {
      {"text", "Savedate=1\n"},
      {"damaged", damaged},
      {"header only", std::string("SQLite format 3\0", 16) + std::string(84, '\xff')},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(std::string(c.name) + ".ledger", c.bytes);
    try {
      Ledger::OpenExisting(path);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const LedgerError& e) {
      EXPECT_NE(e.Message().find(path), std::string::npos) << c.name << ": " << e.Message();
    }
    EXPECT_EQ(dir.Read(std::string(c.name) + ".ledger"), c.bytes) << c.name;
  }
  // Another program's database, and a folder.
  const std::string foreign = dir.Path() + "foreign.ledger";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_THROW(Ledger::OpenExisting(foreign), LedgerError);
  std::filesystem::create_directory(dir.Path() + "folder.ledger");
  EXPECT_THROW(Ledger::OpenExisting(dir.Path() + "folder.ledger"), LedgerError);
}

}  // namespace
}  // namespace tv
