// The settings file and the saved values kept in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DateText.h"
#include "state/SettingsLocation.h"

namespace tv {

struct SavedValues {
  DateValue Date = 0;
  int64_t Count = 0;
};

// The file side of the start-up load: reads "Savedate" and "Savecount" of
// "General" (defaults 0), and when no file exists yet writes both back, which
// creates it. Throws SettingsError "Unable to write to %s" when that write
// is refused.
SavedValues LoadSavedValues(const std::string& iniFileName);

// Writes "Savedate" and "SaveCount" into "General" in one replacement of the
// file. Throws SettingsError "Unable to write to %s"; the old file then
// stays as it was.
void WriteSavedValues(const std::string& iniFileName, DateValue date, int64_t count);

// "Lastfolder" of "General": the input folder of the last count run, which
// an installed window starts on. nullopt when missing, empty or unreadable.
std::optional<std::string> ReadLastFolder(const std::string& iniFileName);
// Writes "Lastfolder", every other line of the file kept. A folder text with
// a line break cannot be one entry and is not kept. Throws SettingsError
// "Unable to write to %s".
void WriteLastFolder(const std::string& iniFileName, const std::string& folder);

}  // namespace tv
