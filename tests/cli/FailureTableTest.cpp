// Every way a count can fail on the command line, one row per cause: the exit
// status, the exact message, and a settings file that is byte for byte what it
// was, with nothing left beside it. Each run answers Yes to saving, so a row
// proves the failure stops the save.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kIni =
    "; kept as it is\r\n[General]\r\nSavedate=07/24/2009\r\nSaveCount=41\r\n\r\n[Other]\r\nx=1\r\n";
const std::string kHit = "1 - - [10/Oct/2000:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" 200\n";

struct Place {
  std::string root, logs, stateDir, ini;
};

// Nobody: the rows that need permission bits to count, which root ignores.
enum class Who { Us, Nobody };

struct Row {
  const char* name;
  std::function<void(const Place&)> setup;
  std::string mask = "*.log";
  Who who = Who::Us;
  int status = 1;
  // "$LOGS", "$ROOT" and "$INI" stand for the row's own paths.
  std::string err = {}, out = {};
  bool outContains = false;
  std::string folder = "$LOGS";
  bool fullDisk = false;  // the settings file on a file system with no room left
  test::Output output = test::Output::Captured;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string Fill(std::string s, const Place& p) {
  for (const auto& [key, value] : {std::pair{"$LOGS", p.logs}, {"$ROOT", p.root}, {"$INI", p.ini}})
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::string(key).size(), value);
  return s;
}

void HitLog(const Place& p) { test::WriteFile(p.logs + "a.log", kHit); }
// More result lines than the output buffer holds, so a write fails while files
// are still being read.
void ManyHitLogs(const Place& p) {
  for (int i = 0; i < 300; ++i) test::WriteFile(p.logs + std::to_string(i) + ".log", kHit);
}

void GiveToNobody(const std::string& path) {
  const auto ids = test::Unprivileged();
  ASSERT_TRUE(ids);
  ASSERT_EQ(lchown(path.c_str(), ids->first, ids->second), 0) << path;
}

const std::string kCountLine = "Current hit count is 42, saved hit count is 41\n";

std::vector<Row> Rows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  // clang-format off
  add({.name = "MissingFolder", .setup = [](const Place&) {}, .status = 0,
       .out = "No files matching mask *.log found in folder $ROOT/missing/\n", .folder = "$ROOT/missing/"});
  add({.name = "EmptyFolder", .setup = [](const Place&) {}, .status = 0,
       .out = "No files matching mask *.log found in folder $LOGS\n"});
  add({.name = "MaskSetNotClosed", .setup = [](const Place& p) { test::WriteFile(p.logs + "b[", kHit); },
       .mask = "*[", .err = "'*[' is an invalid mask at (3)"});
  add({.name = "MaskRangeWithoutLowerBound", .setup = [](const Place& p) { test::WriteFile(p.logs + "[-a]", kHit); },
       .mask = "[-a]", .err = "'[-a]' is an invalid mask at (2)"});
  add({.name = "MaskEmptySet", .setup = [](const Place& p) { test::WriteFile(p.logs + "[!]", kHit); },
       .mask = "[!]", .err = "'[!]' is an invalid mask at (3)"});
  // clang-format on
  std::string groups, name31(31, 'a');
  for (int i = 0; i < 31; ++i) groups += "*a";
  // clang-format off
  add({.name = "MaskThirtyOneStarGroups", .setup = [name31](const Place& p) { test::WriteFile(p.logs + name31, kHit); },
       .mask = groups, .err = "'" + groups + "' is an invalid mask at (62)"});
  add({.name = "ListedSubFolder", .setup = [](const Place& p) { fs::create_directory(p.logs + "old.log"); },
       .err = "File access denied."});
  add({.name = "Fifo", .setup = [](const Place& p) { ASSERT_EQ(mkfifo((p.logs + "pipe.log").c_str(), 0644), 0); },
       .err = "File access denied."});
  add({.name = "DanglingSymlink", .setup = [](const Place& p) { fs::create_symlink(p.root + "gone", p.logs + "d.log"); },
       .err = "File not found."});
  add({.name = "SymlinkLoop", .setup = [](const Place& p) { fs::create_symlink("l.log", p.logs + "l.log"); },
       .err = "I/O error 40."});
  add({.name = "UnreadableFile",
       .setup = [](const Place& p) { HitLog(p); fs::permissions(p.logs + "a.log", fs::perms::none); },
       .who = Who::Nobody, .err = "File access denied."});
  add({.name = "BadYearInAHit", .setup = [](const Place& p) { test::WriteFile(p.logs + "a.log", "[01/Jan/20x9] vadevid.exe/ HTTP\n"); },
       .err = "'20X9' is not a valid integer value."});
  add({.name = "NulBytesInTheYear",
       .setup = [](const Place& p) { test::WriteFile(p.logs + "a.log", std::string("[01/Jan/2\0\09] vadevid.exe/ HTTP\n", 33)); },
       .err = std::string("'2\0\09' is not a valid integer value.", 36)});
  add({.name = "ReadOnlySettingsFile",
       .setup = [](const Place& p) {
         HitLog(p);
         GiveToNobody(p.stateDir);
         GiveToNobody(p.ini);
         fs::permissions(p.ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       .who = Who::Nobody, .err = "Unable to write to $INI.", .out = kCountLine, .outContains = true});
  add({.name = "ReadOnlySettingsFolder",
       .setup = [](const Place& p) {
         HitLog(p);
         GiveToNobody(p.ini);
         fs::permissions(p.stateDir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       .who = Who::Nobody, .err = "Unable to write to $INI.", .out = kCountLine, .outContains = true});
  add({.name = "FullDisk", .setup = [](const Place& p) { HitLog(p); },
       .err = "Unable to write to $INI.", .out = kCountLine, .outContains = true, .fullDisk = true});
  // Results that do not reach standard output end the run before the save, so
  // a job that runs again does not count the same hits twice.
  add({.name = "ResultsOnAFullDevice", .setup = HitLog,
       .err = "cannot write the results: No space left on device.", .output = test::Output::DevFull});
  add({.name = "ResultsOnAFullDeviceBeforeTheLastFile", .setup = ManyHitLogs,
       .err = "cannot write the results: No space left on device.", .output = test::Output::DevFull});
  add({.name = "ResultsOnAClosedOutput", .setup = HitLog,
       .err = "cannot write the results: standard output is closed.", .output = test::Output::Closed});
  add({.name = "ResultsOnAClosedOutputBeforeTheLastFile", .setup = ManyHitLogs,
       .err = "cannot write the results: standard output is closed.", .output = test::Output::Closed});
  // clang-format on
  return rows;
}

class FailureTable : public ::testing::TestWithParam<Row> {
 protected:
  // The row's run, with these options added; nullopt when it cannot be had
  // here (skip_ says why) or its setup failed.
  std::optional<test::CmdResult> RunRow(const std::vector<std::string>& more);
  // The settings file and its folder as they were before the run.
  void ExpectSettingsUntouched();

  TempDir dir_;
  Place place_;
  std::optional<test::ScopedMount> disk_;
  std::vector<std::string> before_;
  std::string skip_;
};

std::optional<test::CmdResult> FailureTable::RunRow(const std::vector<std::string>& more) {
  const Row& row = GetParam();
  const std::string root = dir_.Path().substr(0, dir_.Path().size() - 1);
  place_ = {root, dir_.MakeDir("logs"), dir_.MakeDir("state"), dir_.Path() + "state/Tallyvane.ini"};
  test::CountRun run;
  run.exe = TALLYVANE_COUNT_EXE;
  if (row.who == Who::Nobody) {
    run.user = test::Unprivileged();
    if (!run.user) {
      skip_ = "no unprivileged user to run as (root without a user nobody)";
      return std::nullopt;
    }
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    run.exe = test::CopyForEveryone(dir_.MakeDir("bin"));
  }
  if (row.fullDisk) {
    // One page, which the settings file fills.
    disk_.emplace(test::ScopedMount::Tmpfs(place_.stateDir, 4096));
    if (!disk_->Unavailable().empty()) {
      skip_ = "no full disk to be had: " + disk_->Unavailable();
      return std::nullopt;
    }
  }
  test::WriteFile(place_.ini, kIni);
  row.setup(place_);
  if (HasFatalFailure()) return std::nullopt;
  before_ = test::ListFolder(place_.stateDir);

  run.args = {"--folder", Fill(row.folder, place_), "--mask", row.mask, "--ini", place_.ini, "--save"};
  run.args.insert(run.args.end(), more.begin(), more.end());
  run.timeoutSeconds = 30;
  run.output = row.output;
  const test::CmdResult r = RunCount(run);
  EXPECT_FALSE(r.timedOut) << "the run hung";
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_EQ(r.err, row.err.empty() ? "" : "tallyvane-count: " + Fill(row.err, place_) + "\n");
  return r;
}

void FailureTable::ExpectSettingsUntouched() {
  EXPECT_EQ(test::ReadFile(place_.ini), kIni);
  EXPECT_EQ(test::ListFolder(place_.stateDir), before_) << "something was left beside the settings file";
}

TEST_P(FailureTable, FailsWithItsMessageAndLeavesTheSettingsFileAsItWas) {
  const Row& row = GetParam();
  const auto r = RunRow({});
  if (!r && !skip_.empty()) GTEST_SKIP() << skip_;
  if (!r) return;
  const std::string out = Fill(row.out, place_);
  if (row.outContains)
    EXPECT_NE(r->out.find(out), std::string::npos) << r->out;
  else
    EXPECT_EQ(r->out, out);
  ExpectSettingsUntouched();
}

// With --json, standard output holds one whole document or nothing: a run that
// fails before the question writes none, one that fails saving ends its
// document with the error and the saved values unchanged.
TEST_P(FailureTable, InJsonWritesAWholeDocumentOrNothing) {
  const Row& row = GetParam();
  const auto r = RunRow({"--json"});
  if (!r && !skip_.empty()) GTEST_SKIP() << skip_;
  if (!r) return;
  if (row.status != 0 && !row.outContains) {
    EXPECT_EQ(r->out, "");
  } else {
    const nlohmann::json doc = nlohmann::json::parse(r->out);
    EXPECT_EQ(doc["saved"], false);
    EXPECT_EQ(doc["saved_after"], doc["saved_before"]);
    if (row.status == 0)
      EXPECT_FALSE(doc.contains("error"));
    else
      EXPECT_EQ(doc["error"], Fill(row.err, place_));
  }
  ExpectSettingsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tv
