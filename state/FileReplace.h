// Reading and replacing a small file so that a failure never loses it.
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

// Replaces the file at path (the real file, when path is a symlink the kernel
// follows) with bytes, or creates it, under SettingsLock: the bytes go to a
// temporary file in the real file's folder, which is synced and then renamed
// over the old one. An existing file keeps its permission bits and owner. A
// save killed on the way leaves at most one temporary, which the next save
// removes. Throws SettingsError "Unable to write to %s" (with path as given)
// on any failure, a read-only file or folder included; the old file then
// stays as it was and the temporary is gone, except when only the final sync
// of the folder failed: the new file is in place but may not survive a power
// loss.
void ReplaceFile(const std::string& path, const std::string& bytes);

// The steps of a replacement where the system can refuse.
enum class ReplaceStep { CreateTemp, Write, Sync, Rename, SyncFolder };
// For tests: called before each step; a nonzero errno value fails that step as
// if the system had returned it. Empty for the real system.
void SetReplaceFailureForTest(std::function<int(ReplaceStep)> hook);
// The hook's answer for step, 0 to go ahead.
int InjectedReplaceFailure(ReplaceStep step);

}  // namespace tv
