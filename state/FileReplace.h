// Reading a small file whole, and the steps of its replacement (SettingsLock
// replaces it) where a test can make the system refuse.
#pragma once

#include <functional>
#include <string>

namespace tv {

struct FileContents {
  // Something other than a folder is there (through a symlink).
  bool Exists = false;
  // It is a regular file and all of it was read into Bytes.
  bool Readable = false;
  std::string Bytes;
};
// Never blocks: a fifo or device there is not read.
FileContents ReadWholeFile(const std::string& path);

// The steps of a replacement where the system can refuse.
enum class ReplaceStep { CreateTemp, Write, Sync, Rename, SyncFolder };
// For tests: called before each step; a nonzero errno value fails that step as
// if the system had returned it. Empty for the real system.
void SetReplaceFailureForTest(std::function<int(ReplaceStep)> hook);
// The hook's answer for step, 0 to go ahead.
int InjectedReplaceFailure(ReplaceStep step);

}  // namespace tv
