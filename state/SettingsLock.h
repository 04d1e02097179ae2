// The exclusive lock under which the settings file (and whatever is kept with
// it) is re-read and replaced, so that saves from the window and from
// command-line runs never lose each other's updates.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/UniqueFd.h"
#include "state/FileReplace.h"

namespace tv {

// An advisory flock on the settings file itself. The file is replaced by
// rename, which leaves a waiter holding the old inode, so a lock counts only
// once a fresh look at the path finds the locked file there; otherwise it is
// taken again on the file that is there now. A companion lock file would need
// no such check but would stay beside the settings file for ever, could be
// unreadable to the other user of a shared file, and would differ for two
// symlinks to one file. While no file exists yet the folder that will hold it
// is locked instead, and the new file appears already locked, so each moment
// has exactly one lock that counts.
class SettingsLock {
 public:
  // How long a save waits for another one to finish before it gives up.
  static constexpr std::chrono::milliseconds kWait{5000};

  // Takes the lock of the file at path, which the kernel resolves as for any
  // open (symlinks included, with their protections). Throws SettingsError
  // "Unable to write to %s" when it cannot be had within wait, or when what is
  // there is not a regular file.
  explicit SettingsLock(std::string path, std::chrono::milliseconds wait = kWait);
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  // What the locked file holds now; Exists is false while there is none.
  FileContents Read() const;

  // Replaces the file (the real file behind a symlink) with bytes, or creates
  // it, as ReplaceFile describes; the lock stays held, now on the new file.
  // On a refusal the old file stays as it was and the lock stays held.
  void Replace(const std::string& bytes);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  // The locked file, which is the one at path_; none while no file exists.
  UniqueFd fileFd_;
  // Where the kernel found fileFd_'s file when it was opened, or where the
  // last Replace put it: the descriptor of a file made anonymous and linked
  // later does not tell its name.
  std::string realPath_;
  // The locked folder of path_ while fileFd_ holds none, else none.
  UniqueFd folderFd_;
};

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

// Runs body(lock) while this process holds the lock of the settings file at
// path and returns what body returns; the lock ends with body.
template <class Body>
auto WithSettingsLock(const std::string& path, Body&& body) {
  SettingsLock lock(path);
  return std::forward<Body>(body)(lock);
}

}  // namespace tv
