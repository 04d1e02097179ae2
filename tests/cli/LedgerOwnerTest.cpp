// Which ledger a run may use, through the real program: a ledger belongs to
// the settings file that made it, a lost one is never taken for a new one,
// and a ledger that cannot be written says why.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "state/IniFile.h"
#include "state/Ledger.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Line n is dated day 1 + n % 28 of July 2009 and its size field is 1000 + n, so days repeat after
// 28 lines but no two lines are the same. The zero goes in front of days 1 to 9: n = 8 gives 09, n
// = 9 gives 10.
std::string Lines(int first, int count) {
  std::string s;
  for (int n = first; n < first + count; ++n)
    s += "192.0.2.1 - - [" + std::string(n % 28 < 9 ? "0" : "") + std::to_string(1 + n % 28) +
         "/Jul/2009:10:00:00 +0100] \"GET /downloads/vadevid.exe/ HTTP/1.1\" 200 " + std::to_string(1000 + n) + "\n";
  return s;
}

// A key that is absent and a key with an empty value both come back as "", so a test cannot tell
// the two apart with this.
std::string Entry(const std::string& ini, const char* key) {
  return IniText(test::ReadFile(ini)).ReadString("General", key).value_or("");
}

// Two settings files, a.ini and b.ini, each with its ledger beside it, and a
// log folder that a run counts.
struct Tally {
  // Declared first because the paths below are built from it during initialisation. Folder paths
  // end in a slash, so file names are simply appended to them.
  test::TempDir dir;
  std::string logs = dir.MakeDir("logs");
  std::string a = dir.Path() + "a.ini", b = dir.Path() + "b.ini";
  std::string aLedger = dir.Path() + "a.ledger", bLedger = dir.Path() + "b.ledger";
  std::string exe = TALLYVANE_COUNT_EXE;
  // Stays empty unless a test wants the program run as somebody else; such a test must also give
  // that user access to the folders and to the program in exe.
  std::optional<std::pair<uid_t, gid_t>> user;
  // The number of the next line to write. It only goes up, so a line added later cannot repeat the
  // bytes of an earlier one.
  int next = 0;

  // Lines no run has seen yet, all hits.
  void Grow(int count = 20) {
    test::WriteFile(logs + "access.log", test::ReadFile(logs + "access.log") + Lines(next, count));
    next += count;
  }
  // Arguments go to the program as they stand; a caller with $ placeholders passes them through
  // Fill first.
  test::CmdResult Run(const std::vector<std::string>& args) const {
    test::CountRun run;
    run.args = args;
    run.exe = exe;
    run.user = user;
    return test::RunCount(run);
  }
  // Arguments given in `more` replace the default, they do not add to it: a caller that names a
  // ledger and still wants a new-only save has to repeat --new-only and --save.
  test::CmdResult Count(const std::string& ini, std::vector<std::string> more = {"--new-only", "--save"}) const {
    std::vector<std::string> args = {"--folder", logs, "--mask", "*.log", "--ini", ini};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
  // A save made with this settings file and its own ledger.
  void Saved(const std::string& ini) {
    Grow();
    const test::CmdResult r = Count(ini);
    // A failed ASSERT returns from this helper alone, not from the test that called it. The table
    // test therefore looks at HasFatalFailure after its setup.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Every file beside the logs, with its size and a hash of its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : test::ListFolder(dir.Path())) {
      // The logs are input that the tests change themselves, and bin holds a copy of the program;
      // neither says anything about what a run did to its state.
      if (name == "logs" || name == "bin") continue;
      const std::string bytes = test::ReadFile(dir.Path() + name);
      // Comparing two of these maps also compares the names, so a file that appeared or vanished
      // shows up as well as one whose bytes changed. The hash is compared within one process only,
      // and keeps binary ledgers out of the failure text.
      files[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
  }
  // Puts this tally's paths in place of the placeholders. The table is written before any
  // temporary folder exists, so its arguments and expected messages can name paths only this way.
  std::string Fill(std::string s) const {
    // The longer keys come first: with $A replaced before $AL, "$AL" would turn into the path of
    // a.ini followed by an L. The search starts again at the beginning after each replacement, so
    // a path must not contain its own key or the loop would not end.
    for (const auto& [key, value] :
         {std::pair{"$AL", aLedger}, {"$BL", bLedger}, {"$A", a}, {"$B", b}, {"$LOGS", logs}})
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::string(key).size(), value);
    return s;
  }
};

// A ledger as it was before ledgers kept the settings file they belong to.
void MadeBeforeIds(const std::string& ledger, const std::string& ini) {
  // Both sides have to lose the id: the owner table goes from the ledger and Ledgerid is blanked
  // in the settings file. The generations stay in both, and they are what is left to tell whether
  // the two belong together.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ledger.c_str(), &db), SQLITE_OK);
  // EXPECT rather than ASSERT, so that the database is closed even if this fails. It also catches
  // a wrong path, since sqlite3_open creates a missing file and that has no such table.
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE owner", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  IniText text(test::ReadFile(ini));
  text.WriteString("General", "Ledgerid", "");
  test::WriteFile(ini, text.Text());
}

// Gives -1 when the output has no total, which keeps a run that printed nothing apart from one
// that counted 0 hits.
long long TotalOf(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("All files +([0-9]+)")) ? std::stoll(m[1]) : -1;
}

TEST(LedgerOwner, WhichLedgerARunMayUse) {
  using Setup = std::function<void(Tally&)>;
  using Check = std::function<void(Tally&, const test::CmdResult&)>;
  struct Case {
    const char* name;
    Setup setup;
    std::vector<std::string> args;
    int status;
    // Each part is looked for after Fill; an empty list demands that standard error is empty.
    std::vector<std::string> err;  // parts of the message
    bool untouched;                // every file beside the logs as it was
    Check check = nullptr;
  };
  // Leaves 40 lines in the log, of which b.ledger knows the first 20.
  const Setup bSaved = [](Tally& t) {
    t.Saved(t.b);
    t.Grow();
  };
  const Setup aSaved = [](Tally& t) {
    t.Saved(t.a);
    t.Grow();
  };
  // The settings file still shows one save while the ledger that recorded it is gone.
  const Setup aLost = [](Tally& t) {
    t.Saved(t.a);
    fs::remove(t.aLedger);
    t.Grow();
  };
  const Setup aEmpty = [](Tally& t) {
    t.Saved(t.a);
    fs::remove(t.aLedger);
    Ledger::OpenOrCreate(t.aLedger);  // no commit in it
    t.Grow();
  };
  const std::string foreign = "The ledger $BL belongs to the settings file $B, not to $A (their ledger ids differ)";
  const std::string missing =
      "The ledger $AL is missing: the settings file $A shows 1 saves made with it; restore it, or start a new one "
      "with --new-ledger";
  const std::vector<std::string> newOnly = {"--folder", "$LOGS", "--mask", "*.log", "--new-only", "--save"};
  // Takes the list by value, so the shared newOnly stays as it is for the next case.
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // clang-format off
  const Case cases[] = {
      {"another settings file's ledger: a new-only run", bSaved, with(newOnly, {"--ini", "$A", "--ledger", "$BL"}),
       1, {foreign}, true},
      {"another settings file's ledger: a run counting every line",
       bSaved, {"--folder", "$LOGS", "--ini", "$A", "--ledger", "$BL", "--all", "--save"}, 1, {foreign}, true},
      {"another settings file's ledger: --ledger-list", bSaved, {"--ini", "$A", "--ledger", "$BL", "--ledger-list"},
       1, {foreign}, true},
      {"another settings file's ledger: --forget", bSaved,
       {"--ini", "$A", "--ledger", "$BL", "--forget", "$LOGSaccess.log"}, 1, {foreign}, true},
      {"its own settings file, named with --ledger", bSaved, with(newOnly, {"--ini", "$B", "--ledger", "$BL"}),
       0, {}, false, [](Tally&, const test::CmdResult& r) { EXPECT_EQ(TotalOf(r.out), 20) << r.out; }},
      {"a settings file made anew beside the ledger",
       [](Tally& t) { t.Saved(t.a); test::WriteFile(t.a, "[General]\n"); t.Grow(); },
       with(newOnly, {"--ini", "$A"}), 1,
       {"The ledger $AL belongs to an earlier settings file at $A, not to the one there now"}, true},
      {"a ledger from before ids, taken over where the generations match",
       [](Tally& t) { t.Saved(t.a); MadeBeforeIds(t.aLedger, t.a); t.Grow(); }, with(newOnly, {"--ini", "$A"}), 0, {},
       false, [](Tally& t, const test::CmdResult& r) {
         EXPECT_EQ(TotalOf(r.out), 20) << r.out;
         const auto owner = Ledger::OpenExisting(t.aLedger)->Owner();
         ASSERT_TRUE(owner);
         // The takeover has to write the same id on both sides, or the next run would find them
         // differing.
         EXPECT_EQ(owner->Id, Entry(t.a, "Ledgerid"));
         EXPECT_EQ(owner->SettingsFile, t.a);
       }},
      {"a ledger from before ids, refused where they differ",
       [](Tally& t) {
         t.Saved(t.a);
         MadeBeforeIds(t.aLedger, t.a);
         IniText ini(test::ReadFile(t.a));
         // One save was made, so the ledger is at 1; 7 makes the two disagree with no id to settle
         // it.
         ini.WriteString("General", "Generation", "7");
         test::WriteFile(t.a, ini.Text());
         t.Grow();
       }, with(newOnly, {"--ini", "$A"}), 1,
       {"The ledger $AL belongs to another settings file, not to $A: it shows 1 saves, the settings file 7"}, true},
      {"a ledger from before ids, for a settings file keeping another ledger's id",
       [](Tally& t) {
         t.Saved(t.a);
         MadeBeforeIds(t.aLedger, t.a);
         IniText ini(test::ReadFile(t.a));
         // The generations still match at 1 here. The case shows that an id kept in the settings
         // file outweighs that match when the ledger has none.
         ini.WriteString("General", "Ledgerid", "0123456789abcdef0123456789abcdef");
         test::WriteFile(t.a, ini.Text());
         t.Grow();
       }, with(newOnly, {"--ini", "$A"}), 1,
       {"The ledger $AL belongs to another settings file, not to $A, which keeps the id of another ledger"}, true},
      {"a lost ledger: a new-only run", aLost, with(newOnly, {"--ini", "$A"}), 1, {missing}, true,
       [](Tally&, const test::CmdResult& r) { EXPECT_EQ(r.out, "") << "nothing was counted"; }},
      {"an empty ledger where saves were made", aEmpty, with(newOnly, {"--ini", "$A"}), 1, {missing}, true},
      {"a lost ledger: --forget", aLost, {"--ini", "$A", "--forget", "$LOGSaccess.log"}, 1, {missing}, true},
      // Its save would leave the history short of the saved count.
      {"a lost ledger: a run counting every line that saves", aLost,
       {"--folder", "$LOGS", "--ini", "$A", "--all", "--save"}, 1, {missing}, true,
       [](Tally&, const test::CmdResult& r) { EXPECT_EQ(r.out, "") << "refused before counting"; }},
      {"a lost ledger: a run counting every line and saving nothing needs none", aLost,
       {"--folder", "$LOGS", "--ini", "$A", "--all", "--no-save"}, 0, {}, true,
       [](Tally&, const test::CmdResult& r) { EXPECT_EQ(TotalOf(r.out), 40) << r.out; }},
      {"--new-ledger where the ledger is lost", aLost, with(newOnly, {"--ini", "$A", "--new-ledger"}), 0, {}, false,
       [](Tally& t, const test::CmdResult& r) {
         EXPECT_EQ(TotalOf(r.out), 40) << "every file whole once more\n" << r.out;
         // The new ledger begins its own history: carrying on from the one save made before would
         // give 2.
         EXPECT_EQ(Entry(t.a, "Generation"), "1");
         EXPECT_EQ(Ledger::OpenExisting(t.aLedger)->Owner()->Id, Entry(t.a, "Ledgerid"));
         EXPECT_EQ(TotalOf(t.Count(t.a).out), 0) << "and from then on only new lines";
       }},
      {"--new-ledger over an empty ledger", aEmpty, with(newOnly, {"--ini", "$A", "--new-ledger"}), 0, {}, false,
       [](Tally& t, const test::CmdResult& r) {
         EXPECT_EQ(TotalOf(r.out), 40) << r.out;
         EXPECT_EQ(Entry(t.a, "Generation"), "1");
       }},
      {"--new-ledger while the ledger holds what was counted", aSaved,
       with(newOnly, {"--ini", "$A", "--new-ledger"}), 1,
       {"The ledger $AL already holds what was counted", "move it away first"}, true},
      {"--new-ledger with --all", aLost, with(newOnly, {"--ini", "$A", "--new-ledger", "--all"}), 2,
       {"'--new-ledger'"}, true},
      {"--no-save with hits", aSaved, {"--folder", "$LOGS", "--ini", "$A", "--new-only", "--no-save"}, 0, {}, true,
       [](Tally&, const test::CmdResult& r) { EXPECT_EQ(TotalOf(r.out), 20) << r.out; }},
      {"--no-save before anything was saved", [](Tally& t) { t.Grow(); },
       {"--folder", "$LOGS", "--ini", "$A", "--new-only", "--no-save"}, 0, {}, true,
       [](Tally& t, const test::CmdResult& r) {
         EXPECT_EQ(TotalOf(r.out), 20) << r.out;
         // A run that saves nothing must not leave a settings file or a ledger behind either.
         EXPECT_TRUE(t.Files().empty());
       }},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A new folder for every case, so no case sees the ledgers or the logs of the one before.
    Tally t;
    c.setup(t);
    // Also true after a failed ASSERT in an earlier case's check, so the table stops there too.
    if (HasFatalFailure()) return;
    // Taken after the setup, so that a difference found later can come only from the run under
    // test.
    const auto before = t.Files();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(t.Fill(a));
    const test::CmdResult r = t.Run(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    for (const std::string& part : c.err)
      EXPECT_NE(r.err.find(t.Fill(part)), std::string::npos) << c.name << "\n" << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
    }
    if (c.untouched) {
      EXPECT_EQ(t.Files(), before) << c.name;
    }
    // Comes last because a check may run the program again or open the ledger, which could change
    // the files compared above.
    if (c.check) c.check(t, r);
  }
}

// Each entry of the listing is one line of four fields, whatever bytes its
// path holds.
TEST(LedgerOwner, TheListingEscapesControlBytes) {
  Tally t;
  // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
  // and the d would become part of it.
  const std::string name = std::string("a\nb\tc\x1b") + "d\\e\r\x7f\x01 \xc3\xa9.log";
  test::WriteFile(t.logs + name, Lines(0, 3));
  ASSERT_EQ(t.Count(t.a).status, 0);
  const test::CmdResult r = t.Run({"--ini", t.a, "--ledger-list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, t.logs + "a\\nb\\tc\\x1bd\\\\e\\r\\x7f\\x01 \xc3\xa9.log\t" + std::to_string(Lines(0, 3).size()) +
                       "\t3\t2009-07-03\n");
}

// A read-only ledger is read and refuses the save, and works again once it is
// writable: it leaves no -wal or -shm file that would stay read-only. A
// read-only settings file is the settings file's refusal, with the ledger
// rolled back. As root, whom permissions let through, the missing write bits
// are the mark that is honoured; as an unprivileged user the system refuses.
TEST(LedgerOwner, ReadOnlyLedgerOrSettingsFile) {
  // The empty entry stands for the process's own user; a second one is added only for root, who
  // alone may switch.
  std::vector<std::optional<std::pair<uid_t, gid_t>>> users = {std::nullopt};
  if (geteuid() == 0) {
    if (const auto nobody = test::Unprivileged()) users.push_back(nobody);
  }
  if (geteuid() != 0 || users.size() == 1)
    std::printf("[   NOTE   ] only this process's own user: %s\n",
                geteuid() == 0 ? "no user nobody to switch to" : "not root, so no user switch");
  for (const auto& user : users) {
    const std::string who = user ? "an unprivileged user" : "this process's user";
    Tally t;
    if (user) {
      t.user = user;
      // The user needs a program it can reach, a way into the temporary folder, and ownership of
      // the folders, since SQLite creates its companion files beside the ledger. This is done
      // before the first save, so that the files the program makes there belong to that user.
      t.exe = test::CopyForEveryone(t.dir.MakeDir("bin"));
      ASSERT_EQ(chmod(t.dir.Path().c_str(), 0755), 0);
      for (const std::string& p : {t.dir.Path(), t.logs}) ASSERT_EQ(chown(p.c_str(), user->first, user->second), 0);
    }
    t.Saved(t.a);
    t.Grow();
    ASSERT_EQ(chmod(t.aLedger.c_str(), 0444), 0);
    const auto before = t.Files();
    test::CmdResult r = t.Count(t.a);
    EXPECT_EQ(r.status, 1) << who;
    EXPECT_NE(r.err.find("The ledger " + t.aLedger + " cannot be used: it is read-only"), std::string::npos)
        << who << "\n"
        << r.err;
    // The refusal concerns the save alone: the run still reads the ledger and reports the 20 new
    // hits, though it ends with status 1.
    EXPECT_EQ(TotalOf(r.out), 20) << who << ": the lookups still work\n" << r.out;
    EXPECT_EQ(t.Files(), before) << who << ": no -wal or -shm left behind";
    r = t.Run({"--ini", t.a, "--ledger-list"});
    EXPECT_EQ(r.status, 0) << who << "\n" << r.err;
    EXPECT_NE(r.out.find("access.log"), std::string::npos) << who;

    ASSERT_EQ(chmod(t.aLedger.c_str(), 0644), 0);
    if (user) {
      // What an older opening of the read-only ledger left: its -wal and
      // -shm files without write permission.
      for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = t.aLedger + suffix;
        test::WriteFile(companion, suffix == std::string("-shm") ? std::string(32768, '\0') : std::string());
        // The test writes these files as root, so they must be handed over to look like the user's
        // own.
        ASSERT_EQ(chown(companion.c_str(), user->first, user->second), 0);
        ASSERT_EQ(chmod(companion.c_str(), 0444), 0);
      }
    }
    r = t.Count(t.a);
    EXPECT_EQ(r.status, 0) << who << ": writable again\n" << r.err;
    // 20 from the first save and the 20 whose save was refused: the refusal did not mark them as
    // counted.
    EXPECT_EQ(Entry(t.a, "SaveCount"), "40") << who;

    t.Grow();
    ASSERT_EQ(chmod(t.a.c_str(), 0444), 0);
    const int64_t generation = Ledger::OpenExisting(t.aLedger)->Totals().Generation;
    const std::string ini = test::ReadFile(t.a);
    r = t.Count(t.a);
    EXPECT_EQ(r.status, 1) << who;
    // Compared whole, not searched: the message must name the settings file and say nothing of the
    // ledger.
    EXPECT_EQ(r.err, "tallyvane-count: Unable to write to " + t.a + ".\n") << who;
    // With the generation and the settings file both unchanged, the two still agree on how many
    // saves were made.
    EXPECT_EQ(Ledger::OpenExisting(t.aLedger)->Totals().Generation, generation) << who << ": rolled back";
    EXPECT_EQ(test::ReadFile(t.a), ini) << who;
  }
}

// A ledger on a full file system says so, with its name, and is as it was
// once there is room again.
TEST(LedgerOwner, AFullDiskSaysSo) {
  Tally t;
  const std::string disk = t.dir.MakeDir("disk");
  // Only the ledger lives on the small file system; settings and logs stay outside, so nothing but
  // the ledger can run out of room. Declared after t, the mount object is destroyed before the
  // folder it sits in.
  const test::ScopedMount tmpfs = test::ScopedMount::Tmpfs(disk, 512 * 1024);
  if (!tmpfs.Unavailable().empty()) GTEST_SKIP() << "no small file system to fill: " << tmpfs.Unavailable();
  const std::string ledger = disk + "a.ledger";
  t.Grow();
  ASSERT_EQ(t.Count(t.a, {"--ledger", ledger, "--new-only", "--save"}).status, 0);
  t.Grow();
  // Everything left taken, to the last byte.
  ASSERT_TRUE(test::FillFileSystem(disk));
  // Read once the disk is full, as the state that the failed save must leave byte for byte.
  const std::string ini = test::ReadFile(t.a);
  const std::string before = test::ReadFile(ledger);
  test::CmdResult r = t.Count(t.a, {"--ledger", ledger, "--new-only", "--save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The ledger " + ledger + " cannot be used: No space left on the device"), std::string::npos)
      << r.err;
  // A write that failed for lack of room must not be reported as a broken ledger.
  EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(t.a), ini);
  EXPECT_EQ(test::ReadFile(ledger), before);
  // A first save there leaves no ledger begun.
  const std::string fresh = disk + "b.ledger";
  r = t.Count(t.b, {"--ledger", fresh, "--new-only", "--save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The ledger " + fresh + " cannot be used: No space left on the device"), std::string::npos)
      << r.err;
  // The empty suffix checks the ledger itself, the other two SQLite's companion files.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(fresh + suffix)) << suffix;

  fs::remove(disk + "filler");
  r = t.Count(t.a, {"--ledger", ledger, "--new-only", "--save"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The 20 lines of the failed save are counted now, once: it neither lost them nor recorded them.
  EXPECT_EQ(TotalOf(r.out), 20) << r.out;
}

}  // namespace
}  // namespace tv
