#include "state/Ledger.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace tv {
namespace {

CountedContent Content(const std::string& head, int64_t offset, int64_t hits, const std::string& path) {
  CountedContent c;
  c.Head = Sha256Of(head);
  c.HeadLength = static_cast<int64_t>(head.size());
  c.Offset = offset;
  c.Tail = Sha256Of("tail of " + head);
  c.TailLength = std::min<int64_t>(offset, kTailBytes);
  c.Hits = hits;
  c.HighDate = 40000.0;
  c.LastPath = path;
  c.Device = 0xFFFFFFFFFFFFFFF0u;  // beyond the signed range SQLite stores
  c.Inode = 42;
  c.Size = offset + 7;
  c.MtimeNs = 1700000000123456789;
  return c;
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

TEST(Ledger, CommitKeepsEveryFieldAndMovesAGrownHead) {
  test::TempDir dir;
  const std::string path = dir.Path() + "t.ledger";
  {
    auto ledger = Ledger::OpenOrCreate(path);
    const CountedContent a = Content("short head", 100, 3, "/logs/a.log");
    int64_t seen = -1;
    EXPECT_EQ(ledger->Commit({a}, 13, 40001.0, [&](int64_t g) { seen = g; }), 1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(ledger->ShortHeadLengths(), std::vector<int64_t>{10});
    // The file grew past its old head: it gains an entry under the new head,
    // and the old one stays for any shorter copy.
    CountedContent grown = Content(std::string(kHeadBytes, 'h'), 9000, 5, "/logs/a.log");
    EXPECT_EQ(ledger->Commit({grown}, 15, 40002.0, nullptr), 2);
  }
  auto ledger = Ledger::OpenExisting(path);
  ASSERT_NE(ledger, nullptr);
  ASSERT_TRUE(ledger->Find(Sha256Of("short head"), 10));
  EXPECT_EQ(ledger->Find(Sha256Of("short head"), 10)->Offset, 100);
  EXPECT_EQ(ledger->ShortHeadLengths(), std::vector<int64_t>{10});
  const auto got = ledger->Find(Sha256Of(std::string(kHeadBytes, 'h')), kHeadBytes);
  ASSERT_TRUE(got);
  const CountedContent want = Content(std::string(kHeadBytes, 'h'), 9000, 5, "/logs/a.log");
  EXPECT_EQ(got->Offset, want.Offset);
  EXPECT_EQ(got->Tail, want.Tail);
  EXPECT_EQ(got->TailLength, want.TailLength);
  EXPECT_EQ(got->Hits, want.Hits);
  EXPECT_EQ(got->HighDate, want.HighDate);
  EXPECT_EQ(got->LastPath, want.LastPath);
  EXPECT_EQ(got->Device, want.Device);
  EXPECT_EQ(got->Inode, want.Inode);
  EXPECT_EQ(got->Size, want.Size);
  EXPECT_EQ(got->MtimeNs, want.MtimeNs);
  const LedgerTotals t = ledger->Totals();
  EXPECT_EQ(t.Generation, 2);
  EXPECT_EQ(t.SavedCount, 15);
  EXPECT_EQ(t.SavedDate, 40002.0);
}

TEST(Ledger, AFailedSettingsWriteRollsTheCommitBack) {
  test::TempDir dir;
  auto ledger = Ledger::OpenOrCreate(dir.Path() + "t.ledger");
  ledger->Commit({Content("one", 10, 1, "/a")}, 1, 0, nullptr);
  EXPECT_THROW(
      ledger->Commit({Content("two", 20, 2, "/b")}, 3, 0, [](int64_t) { throw std::runtime_error("refused"); }),
      std::runtime_error);
  EXPECT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(ledger->Totals().Generation, 1);
  EXPECT_EQ(ledger->Totals().SavedCount, 1);
}

TEST(Ledger, ForgetRemovesWhatWasLastSeenAtAPath) {
  test::TempDir dir;
  auto ledger = Ledger::OpenOrCreate(dir.Path() + "t.ledger");
  ledger->Commit({Content("one", 10, 1, "/a"), Content("two", 10, 1, "/b")}, 2, 0, nullptr);
  EXPECT_EQ(ledger->Forget("/a"), 1);
  EXPECT_EQ(ledger->Forget("/a"), 0);
  ASSERT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(ledger->All()[0].LastPath, "/b");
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
    Ledger::OpenOrCreate(path)->Commit({Content("one", 10, 1, "/a")}, 1, 0, nullptr);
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
