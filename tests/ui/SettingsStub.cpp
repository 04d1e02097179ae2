// Stand-in for the settings file until its implementation lands; tests only.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/SysUtils.h"
#include "state/Settings.h"

namespace tv {

// The link names the running binary whatever the working directory is; it exists on Linux only.
// The trailing slash lets callers append a file name directly.
std::string ExecutableFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}
std::string DefaultIniFileName() { return ExecutableFolder() + "Tallyvane.ini"; }

SavedValues LoadSavedValues(const std::string& ini) {
  SavedValues v;
  std::ifstream in(ini);
  // Taken before the loop, because reading to the end leaves the stream in a failed state too.
  const bool exists = bool(in);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Keys match in any case, and a later duplicate wins. A value that does not parse becomes 0.
    const std::string key = UpperCaseAscii(line.substr(0, eq)), value = line.substr(eq + 1);
    if (key == "SAVEDATE") v.Date = TryStrToDate(value).value_or(0);
    if (key == "SAVECOUNT") v.Count = TryStrToInt64(value).value_or(0);
  }
  if (!exists) WriteSavedValues(ini, v.Date, v.Count);
  return v;
}

// Truncating rewrites the whole file, so entries other than these two are dropped.
void WriteSavedValues(const std::string& ini, TDateTime date, int64_t count) {
  std::ofstream out(ini, std::ios::trunc);
  if (!out) throw EIniFileException("Unable to write to " + ini);
  out << "[General]\nSavedate=" << DateToStr(date) << "\nSaveCount=" << count << "\n";
  // Flushing brings buffered write errors out here; the destructor would swallow them.
  if (!out.flush()) throw EIniFileException("Unable to write to " + ini);
}

}  // namespace tv
