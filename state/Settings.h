// The settings file and the saved values kept in it.
#pragma once

#include <cstdint>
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

}  // namespace tv
