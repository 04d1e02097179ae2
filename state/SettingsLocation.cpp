/*
 * Decides by looking at the disk which settings file and start folder apply, and creates nothing
 * until EnsureSettingsFolder is called. CurrentSettingsPlace passes the executable's folder and
 * the environment values to FindSettingsPlace, which reads no environment variable itself. No
 * result is cached, so a settings file that appears beside the program changes the next answer.
 */
#include "state/SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Errors.h"
#include "platform/Text.h"

#ifndef TALLYVANE_SAMPLES_FROM_BIN
#define TALLYVANE_SAMPLES_FROM_BIN "../share/doc/tallyvane/examples/"
#endif

namespace tv {

namespace fs = std::filesystem;

namespace {

// An empty string fails too, as its first character is the terminator.
bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string HomeFolder(const char* home) {
  if (Absolute(home)) return home;
  // getpwuid returns a pointer to static storage, so the folder is copied into the returned string
  // at once.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && Absolute(pw->pw_dir)) return pw->pw_dir;
  throw Error("Cannot find the home folder: HOME is not set");
}

// Something is there, whatever it is: a stale link or a folder named like
// the file still means the user put it there for this program.
bool Present(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling one counts as present; a lookup that fails
  // counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string ExecutableFolder() {
  std::string exe(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink cuts a long path without an error, so a result filling the whole buffer is refused.
  if (n <= 0 || size_t(n) >= exe.size())
    throw Error(FormatText("Cannot find the program's own folder: %s", std::strerror(errno)));
  exe.resize(size_t(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

SettingsPlace FindSettingsPlace(const std::string& exeFolder, const char* xdgConfigHome, const char* home,
                                const std::string& samplesFromBin) {
  SettingsPlace place;
  if (Present(exeFolder + kSettingsFileName) || Present(exeFolder + kBuildTreeMarker)) {
    place.IniFileName = exeFolder + kSettingsFileName;
    place.Portable = true;
    place.StartFolder = exeFolder;
    return place;
  }
  // HomeFolder runs only without an absolute XDG folder, so a missing home throws only then.
  const std::string config =
      Absolute(xdgConfigHome) ? WithSlash(xdgConfigHome) : WithSlash(HomeFolder(home)) + ".config/";
  place.IniFileName = config + "tallyvane/" + kSettingsFileName;
  place.Portable = false;
  // Resolved as text: "/usr/bin/" with the default gives "/usr/share/doc/tallyvane/examples/",
  // whether or not that folder exists.
  place.StartFolder = WithSlash(fs::path(exeFolder + samplesFromBin).lexically_normal().string());
  return place;
}

SettingsPlace CurrentSettingsPlace() {
  return FindSettingsPlace(ExecutableFolder(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"),
                           TALLYVANE_SAMPLES_FROM_BIN);
}

std::string DefaultIniFileName() { return CurrentSettingsPlace().IniFileName; }

void EnsureSettingsFolder(const std::string& iniFileName) {
  const fs::path folder = fs::path(iniFileName).parent_path();
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  // Each missing level gets mode 0700, as the XDG folders want.
  fs::path made;
  // A bare file name has an empty parent, so nothing is made.
  for (const fs::path& part : folder) {
    made /= part;
    if (fs::is_directory(made, ec)) continue;
    // EEXIST is accepted when another process has just made the folder, but not when a plain file
    // has the name.
    if (mkdir(made.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(made, ec)))
      throw SettingsError(FormatText("Unable to write to %s", iniFileName.c_str()));
  }
}

}  // namespace tv
