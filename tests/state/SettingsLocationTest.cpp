// Where the settings file lives: beside a portable program, per user for an
// installed one.
#include "state/SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/Errors.h"
#include "state/Settings.h"
#include "tests/support/Isolation.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Joined to the folder of the executable: from "<dir>/bin/" it leads to
// "<dir>/share/doc/tallyvane/examples/", which is how the table test expects it, with the ".."
// already resolved.
constexpr const char* kSamples = "../share/doc/tallyvane/examples/";

// One arrangement around the executable and the settings file it should lead to.
struct PlaceCase {
  const char* name;
  const char* beside;              // a file lying beside the executable, or nullptr
  std::optional<std::string> xdg;  // relative to the test folder when it starts with "@"
  bool homeSet;
  // The expected file, relative to the test folder; "BIN/" for beside it.
  const char* ini;
};

// clang-format off
const PlaceCase kPlaceCases[] = {
  {"file beside",                 "Tallyvane.ini",        std::string("@cfg"), true,  "BIN/Tallyvane.ini"},
  {"build tree",                  kBuildTreeMarker,       std::string("@cfg"), true,  "BIN/Tallyvane.ini"},
  {"installed, XDG set",          nullptr,                std::string("@cfg"), true,  "cfg/tallyvane/Tallyvane.ini"},
  {"installed, XDG with a slash", nullptr,                std::string("@cfg/"), true, "cfg/tallyvane/Tallyvane.ini"},
  {"installed, XDG unset",        nullptr,                std::nullopt,        true,  "home/.config/tallyvane/Tallyvane.ini"},
  {"installed, XDG empty",        nullptr,                std::string(""),     true,  "home/.config/tallyvane/Tallyvane.ini"},
  {"installed, XDG relative",     nullptr,                std::string("cfg"),  true,  "home/.config/tallyvane/Tallyvane.ini"},
  {"another file beside only",    "tallyvane-count.conf", std::nullopt,        true,  "home/.config/tallyvane/Tallyvane.ini"},
};
// clang-format on

TEST(SettingsPlace, Table) {
  // A new folder for each row, so that a file lying beside the executable in one row cannot make
  // the next one portable.
  for (const PlaceCase& c : kPlaceCases) {
    test::TempDir dir;
    const std::string bin = dir.MakeDir("bin");
    // An empty file is enough, because its name alone decides: Tallyvane.ini or the build tree
    // marker makes the place portable, tallyvane-count.conf does not.
    if (c.beside) dir.Write(std::string("bin/") + c.beside, "");
    std::optional<std::string> xdg = c.xdg;
    // "@cfg/" becomes an absolute path inside the test folder. The texts "cfg" and "" go through
    // unchanged, and those rows expect the folder under home instead.
    if (xdg && xdg->starts_with("@")) xdg = dir.Path() + xdg->substr(1);
    const std::string home = dir.Path() + "home";
    const SettingsPlace p = FindSettingsPlace(bin, xdg ? xdg->c_str() : nullptr, home.c_str(), kSamples);

    // The 4 skips "BIN/", so "BIN/Tallyvane.ini" becomes the bin folder, which ends in a slash,
    // followed by "Tallyvane.ini".
    const std::string expected = std::string(c.ini).starts_with("BIN/") ? bin + (c.ini + 4) : dir.Path() + c.ini;
    EXPECT_EQ(p.IniFileName, expected) << c.name;
    EXPECT_EQ(p.Portable, std::string(c.ini).starts_with("BIN/")) << c.name;
    EXPECT_EQ(p.StartFolder, p.Portable ? bin : dir.Path() + "share/doc/tallyvane/examples/") << c.name;
    // Only the installed rows can show this: the folder of a portable file is bin itself, which
    // the test has made.
    EXPECT_FALSE(fs::exists(fs::path(expected).parent_path()) && !p.Portable) << c.name << ": finding creates nothing";
  }
}

// An unset, empty or relative home is no base for the settings folder, so the user's entry in the
// password database has to supply it.
TEST(SettingsPlace, HomeFromThePasswordDatabaseWhenHomeIsUnsetOrRelative) {
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir[0] != '/') GTEST_SKIP() << "no home folder in the password database";
  test::TempDir dir;
  const std::string bin = dir.MakeDir("bin");
  const std::string expected = std::string(pw->pw_dir) + "/.config/tallyvane/Tallyvane.ini";
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile here.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
    const SettingsPlace p = FindSettingsPlace(bin, nullptr, home, kSamples);
    // Compared in normal form, since a password entry such as "/" puts a doubled slash into the
    // expected path.
    EXPECT_EQ(fs::path(p.IniFileName).lexically_normal(), fs::path(expected).lexically_normal())
        << (home ? home : "(unset)");
  }
}

TEST(SettingsPlace, TestProgramsRunFromTheBuildTree) {
  const SettingsPlace p = CurrentSettingsPlace();
  EXPECT_TRUE(p.Portable);
  EXPECT_EQ(p.IniFileName, ExecutableFolder() + "Tallyvane.ini");
  EXPECT_EQ(DefaultIniFileName(), p.IniFileName);
}

// Does what a first start does, in its order: the folder has to be there before the load can
// create the file in it. Only a SettingsError becomes text; another exception escapes and fails
// the test.
std::string FirstUseError(const std::string& ini) {
  try {
    EnsureSettingsFolder(ini);
    LoadSavedValues(ini);
  } catch (const SettingsError& e) {
    return e.what();
  }
  return "no error";
}

TEST(SettingsFolder, FirstUseCreatesTheFolderAndTheFile) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "cfg/deeper/tallyvane/Tallyvane.ini";
  EXPECT_EQ(FirstUseError(ini), "no error");
  EXPECT_EQ(dir.Read("cfg/deeper/tallyvane/Tallyvane.ini"), "[General]\nSavedate=12/30/1899\nSavecount=0\n");
  struct stat st;
  ASSERT_EQ(stat((dir.Path() + "cfg/deeper/tallyvane").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second use finds both and changes nothing.
  WriteSavedValues(ini, 0, 7);
  EXPECT_EQ(FirstUseError(ini), "no error");
  EXPECT_EQ(LoadSavedValues(ini).Count, 7);
}

TEST(SettingsFolder, UnwritableConfigFolderIsUnableToWrite) {
  test::TempDir dir;
  // A file where the config folder should be: refused even to root.
  dir.Write("cfg", "not a folder");
  const std::string blocked = dir.Path() + "cfg/tallyvane/Tallyvane.ini";
  EXPECT_EQ(FirstUseError(blocked), "Unable to write to " + blocked);
  EXPECT_EQ(dir.Read("cfg"), "not a folder");

  // A config folder that cannot be written to.
  const std::string ro = dir.MakeDir("ro");
  const std::string ini = ro + "tallyvane/Tallyvane.ini";
  // A read-only mount refuses root too. Where mounting is not possible, the same steps run in a
  // child without privileges, and the test is skipped only if that cannot be had either.
  const test::ScopedMount mount = test::ScopedMount::ReadOnly(ro);
  if (mount.Unavailable().empty()) {
    EXPECT_EQ(FirstUseError(ini), "Unable to write to " + ini);
    EXPECT_FALSE(fs::exists(ro + "tallyvane"));
  } else {
    // Calls the two steps directly instead of FirstUseError, because the child's outcome must be
    // the exception itself for its kind to be Threw.
    const test::ChildOutcome r = test::RunUnprivileged(ro, [&] {
      EnsureSettingsFolder(ini);
      LoadSavedValues(ini);
    });
    if (r.kind == test::ChildOutcome::Kind::Skipped) GTEST_SKIP() << "no read-only folder: " << r.text;
    EXPECT_EQ(r.kind, test::ChildOutcome::Kind::Threw) << r.text;
    EXPECT_EQ(r.text, "Unable to write to " + ini);
  }
}

}  // namespace
}  // namespace tv
