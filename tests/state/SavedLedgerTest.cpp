// The saved values kept in the settings file and the ledger together.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/Text.h"
#include "state/FileReplace.h"
#include "state/IniFile.h"
#include "state/Ledger.h"
#include "state/Settings.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

// A content seen once: its own head, one hit.
CountedFile Seen(int i) {
  CountedContent c;
  c.Key = FingerprintOf("content " + std::to_string(i));
  c.Whole = c.Key;
  c.Offset = 100;
  c.Hits = 1;
  CountedFile f;
  f.Content = c;
  f.Place.Path = "/logs/" + std::to_string(i);
  f.Content->HolderPath = f.Place.Path;
  f.Place.ContentKey = c.Key;
  f.Place.Content = c.Whole;
  return f;
}

std::string Entry(const std::string& iniText, const char* key) {
  return IniText(iniText).ReadString("General", key).value_or("");
}

struct Files {
  test::TempDir dir;
  std::string ini = dir.Path() + "Tallyvane.ini";
  std::string ledger = dir.Path() + "Tallyvane.ledger";
};

TEST(SavedValuesWithLedger, EverySaveMovesBothTogetherFromTheFirst) {
  Files f;
  LoadSavedValues(f.ini);
  EXPECT_FALSE(Ledger::OpenExisting(f.ledger)) << "a load makes no ledger";
  AddRunToSavedValues(f.ini, 40000, 3);  // an ordinary run's save makes it
  auto ledger = Ledger::OpenExisting(f.ledger);
  ASSERT_TRUE(ledger);
  EXPECT_EQ(ledger->Totals().Generation, 1);
  EXPECT_EQ(ledger->Totals().SavedCount, 3);
  EXPECT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "Generation"), "1");

  const SavedValues v = AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(1)});
  EXPECT_EQ(v.Count, 4);
  EXPECT_EQ(v.Date, 40001);
  EXPECT_EQ(ledger->Totals().Generation, 2);
  EXPECT_EQ(ledger->Totals().SavedCount, 4);
  EXPECT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "Generation"), "2");

  // Typed values too.
  WriteSavedValues(f.ini, 39000, 77);
  EXPECT_EQ(ledger->Totals().Generation, 3);
  EXPECT_EQ(ledger->Totals().SavedCount, 77);
  EXPECT_EQ(ledger->Totals().SavedDate, 39000);
  EXPECT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "Generation"), "3");
}

TEST(SavedValuesWithLedger, TheGenerationsDecideWhichValuesHold) {
  Files f;
  AddRunToSavedValues(f.ini, f.ledger, 40000, 5, {Seen(1)});
  const std::string id = "Ledgerid=" + Entry(f.dir.Read("Tallyvane.ini"), "Ledgerid") + "\n";

  // Edited by hand, same generation: the settings file wins.
  f.dir.Write("Tallyvane.ini", "[General]\nSavedate=01/01/2001\nSaveCount=50\nGeneration=1\n" + id);
  EXPECT_EQ(LoadSavedValues(f.ini).Count, 50);
  EXPECT_EQ(AddRunToSavedValues(f.ini, 0, 1).Count, 51);

  // Behind the ledger (a commit whose settings write was lost): the ledger's
  // values are written back at the start.
  f.dir.Write("Tallyvane.ini", "; mine\n[General]\nSavedate=01/01/2001\nSaveCount=3\nGeneration=1\n" + id);
  const SavedValues loaded = LoadSavedValues(f.ini);
  EXPECT_EQ(loaded.Count, 51);
  const std::string rewritten = f.dir.Read("Tallyvane.ini");
  EXPECT_EQ(Entry(rewritten, "SaveCount"), "51");
  EXPECT_EQ(Entry(rewritten, "Generation"), "2");
  EXPECT_EQ(rewritten.rfind("; mine\n", 0), 0u) << "other lines are kept";

  // Ahead of the ledger (a settings write whose commit did not last): the
  // ledger still holds.
  f.dir.Write("Tallyvane.ini", "[General]\nSavedate=01/01/2001\nSaveCount=999\nGeneration=7\n" + id);
  EXPECT_EQ(AddRunToSavedValues(f.ini, 0, 1).Count, 52);
}

TEST(SavedValuesWithLedger, ARefusedSettingsWriteRollsTheLedgerBack) {
  Files f;
  AddRunToSavedValues(f.ini, f.ledger, 40000, 1, {Seen(1)});
  const std::string before = f.dir.Read("Tallyvane.ini");
  SetReplaceFailureForTest([](ReplaceStep step) { return step == ReplaceStep::Rename ? EIO : 0; });
  EXPECT_THROW_MSG(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(2)}), SettingsError,
                   "Unable to write to " + f.ini);
  SetReplaceFailureForTest(nullptr);
  auto ledger = Ledger::OpenExisting(f.ledger);
  EXPECT_EQ(ledger->Totals().Generation, 1);
  EXPECT_EQ(ledger->Totals().SavedCount, 1);
  EXPECT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(f.dir.Read("Tallyvane.ini"), before);
}

// A new-only run's save is taken only against the ledger it counted with:
// another save in between may have counted the same lines.
TEST(SavedValuesWithLedger, ASaveAfterAnotherSinceTheRunLookedIsRefused) {
  Files f;
  // Counted against no ledger, saved once another run has created one.
  AddRunToSavedValues(f.ini, f.ledger, 40000, 1, {Seen(1)}, 0);
  const std::string ini = f.dir.Read("Tallyvane.ini");
  try {
    AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(1)}, 0);
    ADD_FAILURE() << "saved";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.Message().find(f.ledger), std::string::npos) << e.Message();
  }
  auto ledger = Ledger::OpenExisting(f.ledger);
  EXPECT_EQ(ledger->Totals().Generation, 1);
  EXPECT_EQ(ledger->Totals().SavedCount, 1);
  EXPECT_EQ(f.dir.Read("Tallyvane.ini"), ini);
  // Counted against the generation that is there: saved.
  EXPECT_EQ(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(2)}, 1).Count, 2);
  EXPECT_THROW(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(3)}, 1), LedgerError);
  // A run that counted everything (no generation) adds as before.
  EXPECT_EQ(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {}).Count, 3);
}

// A forget is a change a run counting at the same time must not undo: its
// save would write the forgotten content back, and the next run would skip
// the file the user asked to have counted whole.
TEST(SavedValuesWithLedger, AForgetSinceTheRunLookedRefusesItsSave) {
  Files f;
  AddRunToSavedValues(f.ini, f.ledger, 40000, 1, {Seen(1)}, 0);
  // Edited by hand since: the settings file's values hold, through the forget too.
  const std::string id = Entry(f.dir.Read("Tallyvane.ini"), "Ledgerid");
  f.dir.Write("Tallyvane.ini", "[General]\nSavedate=01/01/2001\nSaveCount=50\nGeneration=1\nLedgerid=" + id + "\n");
  const auto none = [](Ledger&) { return ForgetList{}; };
  EXPECT_EQ(ForgetCounted(f.ini, f.ledger, "/logs/7", none), 0);
  EXPECT_EQ(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(2)}, 1).Count, 51);  // nothing was forgotten

  // A settings file that cannot be written keeps the forget from happening at all.
  SetReplaceFailureForTest([](ReplaceStep step) { return step == ReplaceStep::Rename ? EIO : 0; });
  EXPECT_THROW_MSG(ForgetCounted(f.ini, f.ledger, "/logs/1", none), SettingsError, "Unable to write to " + f.ini);
  SetReplaceFailureForTest(nullptr);
  EXPECT_EQ(Ledger::OpenExisting(f.ledger)->All().size(), 2u);
  EXPECT_EQ(ForgetCounted(f.ini, f.ledger, "/logs/1", none), 2);  // its place and its content
  EXPECT_THROW(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(1)}, 2), LedgerError);
  auto ledger = Ledger::OpenExisting(f.ledger);
  ASSERT_EQ(ledger->All().size(), 1u);
  EXPECT_EQ(ledger->All()[0].HolderPath, "/logs/2");
  EXPECT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "Generation"), std::to_string(ledger->Totals().Generation));
  EXPECT_EQ(LoadSavedValues(f.ini, f.ledger).Count, 51);
  // Counted against the ledger as the forget left it: saved.
  EXPECT_EQ(AddRunToSavedValues(f.ini, f.ledger, 40001, 1, {Seen(1)}, ledger->Totals().Generation).Count, 52);
}

// Saves through the file's own name and through a link to it keep one tally:
// a link with a ledger of its own would take the settings file for one whose
// save was cut short and put an older count back.
TEST(SavedValuesWithLedger, ALinkToTheSettingsFileKeepsItsTally) {
  Files f;
  const std::string link = f.dir.Path() + "link.ini";
  AddRunToSavedValues(f.ini, LedgerFileNameFor(f.ini), 40000, 1, {Seen(1)});
  std::filesystem::create_symlink("Tallyvane.ini", link);
  AddRunToSavedValues(link, LedgerFileNameFor(link), 40000, 1, {Seen(2)});
  AddRunToSavedValues(f.ini, LedgerFileNameFor(f.ini), 40000, 1, {Seen(3)});
  EXPECT_EQ(LoadSavedValues(link).Count, 3);
  EXPECT_EQ(LoadSavedValues(f.ini).Count, 3);
  EXPECT_EQ(Ledger::OpenExisting(f.ledger)->All().size(), 3u);
}

TEST(SavedValuesWithLedger, ADamagedLedgerFailsTheSaveAndIsKept) {
  Files f;
  LoadSavedValues(f.ini);
  const std::string ini = f.dir.Read("Tallyvane.ini");
  f.dir.Write("Tallyvane.ledger", "not a database, and long enough to look like one's header......................");
  const std::string damaged = f.dir.Read("Tallyvane.ledger");
  try {
    AddRunToSavedValues(f.ini, 40000, 2);
    ADD_FAILURE() << "saved";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.Message().find(f.ledger), std::string::npos) << e.Message();
  }
  EXPECT_THROW(WriteSavedValues(f.ini, 1, 1), LedgerError);
  EXPECT_EQ(f.dir.Read("Tallyvane.ini"), ini);
  EXPECT_EQ(f.dir.Read("Tallyvane.ledger"), damaged);
  // The start still shows the settings file's values.
  EXPECT_EQ(LoadSavedValues(f.ini).Count, 0);
}

// A commit that finds no room says so, naming the ledger, before the settings
// file is written.
TEST(SavedValuesWithLedger, AFullDiskFailsTheCommitNamingTheLedger) {
  Files f;
  const std::string disk = f.dir.MakeDir("disk");
  const test::ScopedMount tmpfs = test::ScopedMount::Tmpfs(disk, 256 * 1024);
  if (!tmpfs.Unavailable().empty()) GTEST_SKIP() << "no small file system to fill: " << tmpfs.Unavailable();
  const std::string ledger = disk + "t.ledger";
  AddRunToSavedValues(f.ini, ledger, 40000, 1, {Seen(1)});
  // Held open, so that the next opening finds its shared memory made and
  // fails only where the commit writes.
  const auto held = Ledger::OpenExisting(ledger);
  ASSERT_TRUE(test::FillFileSystem(disk));
  CountedFiles many;
  for (int i = 0; i < 2000; ++i) many.push_back(Seen(100 + i));
  const std::string ini = f.dir.Read("Tallyvane.ini");
  try {
    AddRunToSavedValues(f.ini, ledger, 40001, 2000, many, 1);
    ADD_FAILURE() << "saved";
  } catch (const LedgerError& e) {
    EXPECT_EQ(e.Message(), "The ledger " + ledger + " cannot be used: No space left on the device");
  }
  EXPECT_EQ(f.dir.Read("Tallyvane.ini"), ini);
  EXPECT_EQ(held->Totals().Generation, 1);
}

// The first save that makes a ledger, killed once the settings file holds its
// values but before the ledger's commit lasts: the next start goes back to
// the values before it, and the next save counts its lines, once.
TEST(SavedValuesWithLedger, AFirstSaveKilledAfterTheSettingsWriteGoesBackToTheValuesBefore) {
  Files f;
  f.dir.Write("Tallyvane.ini", "[General]\nSavedate=07/07/2009\nSaveCount=7\n");  // from before any ledger
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SetReplaceFailureForTest([](ReplaceStep step) {
      if (step == ReplaceStep::SyncFolder) _exit(0);  // the settings file is in place, the commit not
      return 0;
    });
    try {
      AddRunToSavedValues(f.ini, f.ledger, 40001, 2, {Seen(1), Seen(2)}, 0);
    } catch (...) {
    }
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not reach the settings write";
  EXPECT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "SaveCount"), "9");  // the cut save's values
  const SavedValues v = LoadSavedValues(f.ini, f.ledger);
  EXPECT_EQ(v.Count, 7);
  EXPECT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "Generation"), "0");
  EXPECT_EQ(AddRunToSavedValues(f.ini, f.ledger, 40001, 2, {Seen(1), Seen(2)}, 0).Count, 9);
  EXPECT_EQ(Ledger::OpenExisting(f.ledger)->All().size(), 2u);
  EXPECT_EQ(LoadSavedValues(f.ini, f.ledger).Count, 9);
}

// Saves killed at any moment leave the two in agreement: after the next
// start, the saved count equals the number of contents counted, one hit each.
TEST(SavedValuesWithLedger, KilledSavesLeaveBothInAgreement) {
  Files f;
  AddRunToSavedValues(f.ini, f.ledger, 0, 1, {Seen(0)});
  std::mt19937 rng(20261222);
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(test::KilledWhileSaving(
        [&] {
          for (int i = 1;; ++i) AddRunToSavedValues(f.ini, f.ledger, 0, 1, {Seen(round * 100000 + i)});
        },
        rng))
        << "the saver stopped by itself";
    const SavedValues v = LoadSavedValues(f.ini);
    auto ledger = Ledger::OpenExisting(f.ledger);
    ASSERT_TRUE(ledger);
    const auto contents = static_cast<int64_t>(ledger->All().size());
    ASSERT_EQ(v.Count, contents) << "round " << round;
    ASSERT_EQ(ledger->Totals().SavedCount, contents) << "round " << round;
    ASSERT_EQ(Entry(f.dir.Read("Tallyvane.ini"), "Generation"), std::to_string(ledger->Totals().Generation))
        << "round " << round;
  }
}

}  // namespace
}  // namespace tv
