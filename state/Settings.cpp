#include "state/Settings.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/FileReplace.h"
#include "state/IniFile.h"

namespace tv {

namespace {

constexpr const char* kSection = "General";

using Entries = std::vector<std::pair<const char*, std::string>>;

// All entries of one group land in one replacement of the file, so a refused
// write leaves every old value.
void WriteEntries(const std::string& iniFileName, const Entries& entries) {
  const auto refused = [&] { return SettingsError(FormatText("Unable to write to %s", iniFileName.c_str())); };
  const FileContents old = ReadWholeFile(iniFileName);
  // Rewriting a file we could not read would lose what it holds.
  if (old.Exists && !old.Readable) throw refused();
  IniText ini(old.Bytes);
  try {
    for (const auto& [key, value] : entries) ini.WriteString(kSection, key, value);
  } catch (const std::invalid_argument&) {
    throw refused();  // a date text with a line break, from a strange locale
  }
  ReplaceFile(iniFileName, ini.Text());
}

std::string CountText(int64_t count) { return FormatText("%" PRId64, count); }

}  // namespace

SavedValues LoadSavedValues(const std::string& iniFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  const IniText ini(file.Readable ? file.Bytes : std::string());
  SavedValues v;
  if (auto text = ini.ReadString(kSection, "Savedate"))
    if (auto date = ParseShortDate(*text)) v.Date = *date;
  if (auto text = ini.ReadString(kSection, "Savecount"))
    if (auto count = ParseInt64(*text)) v.Count = *count;
  if (!file.Exists) WriteEntries(iniFileName, {{"Savedate", ShortDateText(v.Date)}, {"Savecount", CountText(v.Count)}});
  return v;
}

void WriteSavedValues(const std::string& iniFileName, DateValue date, int64_t count) {
  WriteEntries(iniFileName, {{"Savedate", ShortDateText(date)}, {"SaveCount", CountText(count)}});
}

std::optional<std::string> ReadLastFolder(const std::string& iniFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  if (!file.Readable) return std::nullopt;
  auto folder = IniText(file.Bytes).ReadString(kSection, "Lastfolder");
  if (folder && folder->empty()) return std::nullopt;
  return folder;
}

void WriteLastFolder(const std::string& iniFileName, const std::string& folder) {
  if (folder.find_first_of("\r\n") != std::string::npos) return;
  WriteEntries(iniFileName, {{"Lastfolder", folder}});
}

}  // namespace tv
