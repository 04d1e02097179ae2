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

// Replaces the file at path (or the file a symlink there points to) with
// bytes, or creates it: the bytes go to a temporary file in the same folder,
// which is synced and then renamed over the old one. An existing file keeps its
// permission bits. Throws SettingsError "Unable to write to %s" (with path
// as given) on any failure, a read-only file or folder included; the old file
// then stays as it was and the temporary is gone, except when only the final
// sync of the folder failed: the new file is in place but may not survive a
// power loss.
void ReplaceFile(const std::string& path, const std::string& bytes);

// The steps of ReplaceFile where the system can refuse.
enum class ReplaceStep { CreateTemp, Write, Sync, Close, Rename, SyncFolder };
// For tests: called before each step; a nonzero errno value fails that step as
// if the system had returned it. Empty for the real system.
void SetReplaceFailureForTest(std::function<int(ReplaceStep)> hook);

}  // namespace tv
