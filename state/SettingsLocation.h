// Where the settings file lives and where the window starts.
//
// A program that runs portably (a "Tallyvane.ini" already lies beside it, or
// it runs from its build tree) keeps the file beside itself and starts on its
// own folder. An installed program keeps a per-user file under the XDG config
// folder and starts on the installed samples folder until a count has run.
#pragma once

#include <string>

namespace tv {

// The settings file's name, beside the program or in the per-user folder.
inline constexpr const char* kSettingsFileName = "Tallyvane.ini";

// The file the build writes beside the programs it makes; never installed.
inline constexpr const char* kBuildTreeMarker = "tallyvane-build-tree";

// The folder of the running executable, with its trailing "/".
std::string ExecutableFolder();

struct SettingsPlace {
  std::string IniFileName;
  bool Portable = true;
  // The window's input folder at start, with its trailing "/".
  std::string StartFolder;
};

// Where the settings live for an executable in exeFolder (with its trailing
// "/") under the given environment values (nullptr for unset). The per-user file is
// $XDG_CONFIG_HOME/tallyvane/Tallyvane.ini, or ~/.config/tallyvane/ when that
// variable is unset, empty or not absolute; home falls back to the password
// database when $HOME is unset or not absolute. samplesFromBin is the samples
// folder relative to exeFolder. Throws Error when no home folder can be found.
SettingsPlace FindSettingsPlace(const std::string& exeFolder, const char* xdgConfigHome, const char* home,
                                const std::string& samplesFromBin);

// Where the settings live for this program in its environment.
SettingsPlace CurrentSettingsPlace();

// The settings file used when none is named.
std::string DefaultIniFileName();

// Creates the folder of a per-user settings file (mode 0700) when it is
// missing. Throws SettingsError "Unable to write to %s" with iniFileName.
void EnsureSettingsFolder(const std::string& iniFileName);

}  // namespace tv
