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
#include "state/SettingsLock.h"

namespace tv {

namespace {

constexpr const char* kSection = "General";

using Entries = std::vector<std::pair<const char*, std::string>>;

SettingsError Refused(const std::string& iniFileName) {
  return SettingsError(FormatText("Unable to write to %s", iniFileName.c_str()));
}

// The file's text as the lock holder sees it. Rewriting a file we could not
// read would lose what it holds.
IniText LockedText(const SettingsLock& lock) {
  const FileContents old = lock.Read();
  if (old.Exists && !old.Readable) throw Refused(lock.Path());
  return IniText(old.Bytes);
}

// All entries of one group land in one replacement of the file, so a refused
// write leaves every old value.
void WriteEntries(SettingsLock& lock, IniText ini, const Entries& entries) {
  try {
    for (const auto& [key, value] : entries) ini.WriteString(kSection, key, value);
  } catch (const std::invalid_argument&) {
    throw Refused(lock.Path());  // a date text with a line break, from a strange locale
  }
  lock.Replace(ini.Text());
}

SavedValues ValuesIn(const IniText& ini) {
  SavedValues v;
  if (auto text = ini.ReadString(kSection, "Savedate"))
    if (auto date = ParseShortDate(*text)) v.Date = *date;
  if (auto text = ini.ReadString(kSection, "Savecount"))
    if (auto count = ParseInt64(*text)) v.Count = *count;
  return v;
}

std::string CountText(int64_t count) { return FormatText("%" PRId64, count); }

}  // namespace

SavedValues LoadSavedValues(const std::string& iniFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  if (file.Exists) return ValuesIn(IniText(file.Readable ? file.Bytes : std::string()));
  return WithSettingsLock(iniFileName, [](SettingsLock& lock) {
    const FileContents now = lock.Read();
    if (now.Exists) return ValuesIn(IniText(now.Readable ? now.Bytes : std::string()));
    const SavedValues v;
    WriteEntries(lock, IniText(), {{"Savedate", ShortDateText(v.Date)}, {"Savecount", CountText(v.Count)}});
    return v;
  });
}

void WriteSavedValues(const std::string& iniFileName, DateValue date, int64_t count) {
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    WriteEntries(lock, LockedText(lock), {{"Savedate", ShortDateText(date)}, {"SaveCount", CountText(count)}});
  });
}

DateValue NewSavedDate(DateValue highDate, DateValue savedDate) {
  return (highDate > 0 && highDate >= savedDate) ? highDate : savedDate;
}

SavedValues AddRunToSavedValues(const std::string& iniFileName, DateValue highDate, int64_t hits) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    const SavedValues found = ValuesIn(ini);
    // Wraps as the run's own 64-bit figures do rather than overflowing.
    const SavedValues next{NewSavedDate(highDate, found.Date), int64_t(uint64_t(found.Count) + uint64_t(hits))};
    WriteEntries(lock, ini, {{"Savedate", ShortDateText(next.Date)}, {"SaveCount", CountText(next.Count)}});
    return next;
  });
}

SavedValues RewriteSavedValues(const std::string& iniFileName) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    const SavedValues now = ValuesIn(ini);
    WriteEntries(lock, ini, {{"Savedate", ShortDateText(now.Date)}, {"SaveCount", CountText(now.Count)}});
    return now;
  });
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
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    WriteEntries(lock, LockedText(lock), {{"Lastfolder", folder}});
  });
}

}  // namespace tv
