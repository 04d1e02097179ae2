// Any settings text and any writes: a written entry reads back as its value,
// every other entry reads as before, a refused write changes nothing; the
// saved values written over any file read back exactly, and so do hit rules.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/FileReplace.h"
#include "state/IniFile.h"
#include "state/Ledger.h"
#include "state/Settings.h"
#include "state/SettingsLock.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Name = std::pair<std::string, std::string>;

bool SameName(std::string_view a, std::string_view b) { return tv::AsciiUpperText(a) == tv::AsciiUpperText(b); }

// The section and key names a reader could find in the text, and more.
std::vector<Name> Names(const std::string& text) {
  std::vector<Name> names{{"General", "Savedate"}, {"General", "Savecount"}};
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    std::string_view line = tv::TrimBlanks(std::string_view(text).substr(pos, lf - pos));
    if (!line.empty() && line[0] == '[') {
      section = std::string(tv::TrimBlanks(line.substr(1, line.find(']') - 1)));
    } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      names.emplace_back(section, std::string(tv::TrimBlanks(line.substr(0, eq))));
    }
    pos = lf + 1;
  }
  return names;
}

bool Storable(std::string_view section, std::string_view key, std::string_view value) {
  auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  auto trimmed = [](std::string_view s) { return tv::TrimBlanks(s).size() == s.size(); };
  return !breaks(section) && !breaks(key) && !breaks(value) && !key.empty() &&
         key.find('=') == std::string_view::npos && key[0] != '[' && section.find(']') == std::string_view::npos &&
         trimmed(section) && trimmed(key);
}

// One folder for the whole run, removed at its end.
struct IniFolder {
  IniFolder() {
    // In memory where there is such a folder: every write is synced to disk.
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    tmpl += "/tallyvane-fuzz-ini-XXXXXX";
    FUZZ_CHECK(mkdtemp(tmpl.data()));
    folder = tmpl;
    path = folder + "/Tallyvane.ini";
  }
  ~IniFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder, path;
};

const std::string& IniPath() {
  static const IniFolder f;
  return f.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string original = in.ConsumeRandomLengthString(2048);
  tv::IniText ini(original);
  std::vector<Name> names = Names(original);

  for (int writes = in.ConsumeIntegralInRange(0, 4); writes > 0; --writes) {
    const bool general = in.ConsumeBool();
    const std::string section = general ? "General" : in.ConsumeRandomLengthString(12);
    const std::string key = in.ConsumeRandomLengthString(12);
    const std::string value = in.ConsumeRandomLengthString(24);
    std::vector<std::optional<std::string>> before;
    for (const auto& [s, k] : names) before.push_back(ini.ReadString(s, k));
    const std::string textBefore = ini.Text();
    try {
      ini.WriteString(section, key, value);
    } catch (const std::invalid_argument&) {
      FUZZ_CHECK(!Storable(section, key, value));
      FUZZ_CHECK(ini.Text() == textBefore);
      continue;
    }
    FUZZ_CHECK(Storable(section, key, value));
    FUZZ_CHECK(ini.ReadString(section, key) == std::string(tv::TrimBlanks(value)));
    for (size_t i = 0; i < names.size(); ++i)
      if (!(SameName(names[i].first, section) && SameName(names[i].second, key)))
        FUZZ_CHECK(ini.ReadString(names[i].first, names[i].second) == before[i]);
    // Parse again from the text alone: the same entries.
    const tv::IniText again(ini.Text());
    for (const auto& [s, k] : names) FUZZ_CHECK(again.ReadString(s, k) == ini.ReadString(s, k));
    names.emplace_back(section, key);
  }

  // The saved values over whatever the file held: written, then loaded, the same.
  const double date = double(in.ConsumeIntegralInRange<int>(-693593, 2958465));
  const int64_t count = in.ConsumeIntegral<int64_t>();
  tv::ReplaceFile(IniPath(), original);
  // Every save keeps the ledger beside the settings file: the one of the last
  // input goes, so that each input meets only its own settings text.
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((tv::LedgerFileNameFor(IniPath()) + suffix).c_str());
  try {
    tv::WriteSavedValues(IniPath(), date, count);
  } catch (const tv::LedgerError&) {
    // Refused only where the text shows saves made with a ledger that is gone.
    const std::optional<std::string> saves = tv::IniText(original).ReadString("General", "Generation");
    FUZZ_CHECK(saves && tv::ParseInt64(*saves).value_or(0) > 0);
    return 0;
  }
  const tv::SavedValues loaded = tv::LoadSavedValues(IniPath());
  FUZZ_CHECK(loaded.Date == date);
  FUZZ_CHECK(loaded.Count == count);

  // Hit rules over the same file: refused with a line break and nothing
  // written, else read back trimmed with blank texts dropped, and every
  // entry that is no rule's reads as before.
  tv::RuleTexts rules;
  rules.Statuses = in.ConsumeRandomLengthString(16);
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) rules.Excludes.push_back(in.ConsumeRandomLengthString(16));
  rules.NoCrawlers = in.ConsumeBool();
  rules.CrawlerList = in.ConsumeRandomLengthString(16);
  rules.OnceADay = in.ConsumeBool();
  const std::string beforeRules = tv::ReadWholeFile(IniPath()).Bytes;
  const tv::IniText old(beforeRules);
  auto breaks = [](std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; };
  bool refused = breaks(rules.Statuses) || breaks(rules.CrawlerList);
  for (const std::string& e : rules.Excludes) refused = refused || breaks(e);
  try {
    tv::WriteRules(IniPath(), rules);
  } catch (const tv::SettingsError&) {
    FUZZ_CHECK(refused);
    FUZZ_CHECK(tv::ReadWholeFile(IniPath()).Bytes == beforeRules);
    return 0;
  }
  FUZZ_CHECK(!refused);
  tv::RuleTexts expected;
  expected.Statuses = std::string(tv::TrimBlanks(rules.Statuses));
  for (const std::string& e : rules.Excludes)
    if (!tv::TrimBlanks(e).empty()) expected.Excludes.emplace_back(tv::TrimBlanks(e));
  expected.NoCrawlers = rules.NoCrawlers;
  expected.CrawlerList = std::string(tv::TrimBlanks(rules.CrawlerList));
  expected.OnceADay = rules.OnceADay;
  FUZZ_CHECK(tv::ReadRules(IniPath()) == expected);
  const tv::IniText now(tv::ReadWholeFile(IniPath()).Bytes);
  auto ruleName = [](const std::string& key) {
    const std::string k = tv::AsciiUpperText(key);
    if (k == "STATUS" || k == "NOCRAWLERS" || k == "CRAWLERLIST" || k == "ONCEADAY") return true;
    return k.size() > 7 && k.compare(0, 7, "EXCLUDE") == 0 && k[7] != '0' &&
           k.find_first_not_of("0123456789", 7) == std::string::npos;
  };
  for (const auto& [section, key] : Names(beforeRules))
    if (!(SameName(section, "General") && ruleName(key)))
      FUZZ_CHECK(now.ReadString(section, key) == old.ReadString(section, key));
  return 0;
}
