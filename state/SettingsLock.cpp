#include "state/SettingsLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

using Clock = std::chrono::steady_clock;

// Polling, because flock has no timeout: short pauses at first, since a save
// holds the lock for a few milliseconds, then no longer than this.
constexpr std::chrono::milliseconds kLongestPause{20};
// Temporaries are "." + the file's name + "." + this many hex digits + ".tmp".
constexpr size_t kTempDigits = 16;
constexpr const char* kTempEnd = ".tmp";

class WriteFailure {};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An exclusive flock on fd, waiting until deadline at most.
bool LockBefore(int fd, Clock::time_point deadline) {
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

// The path of the file or folder open at fd, as the kernel resolved it; empty
// when it cannot be told.
std::string RealPathOf(int fd) {
  std::string path(4096, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || size_t(n) >= path.size() || path[0] != '/') return {};
  path.resize(size_t(n));
  return path;
}

std::string TempName(const std::string& name) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "." + name + "." + FormatText("%016llx", static_cast<unsigned long long>(rng())) + kTempEnd;
}

bool IsTempOf(const std::string& entry, const std::string& name) {
  const std::string start = "." + name + ".";
  const size_t end = std::char_traits<char>::length(kTempEnd);
  if (entry.size() != start.size() + kTempDigits + end || entry.compare(0, start.size(), start) != 0 ||
      entry.compare(entry.size() - end, end, kTempEnd) != 0)
    return false;
  return std::all_of(entry.begin() + long(start.size()), entry.end() - long(end),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every writer holds a flock on its temporary from before the temporary has a
// name until it is renamed, so one whose flock can be had belongs to a writer
// that was killed. Best effort: what cannot be removed stays for the next save.
void RemoveStaleTemporaries(int folder, const std::string& name) {
  UniqueFd listFd(dup(folder));
  if (listFd.Get() < 0) return;
  DIR* list = fdopendir(listFd.Get());
  if (!list) return;
  listFd.Release();  // closedir closes it
  rewinddir(list);
  while (const dirent* e = readdir(list)) {
    const std::string entry = e->d_name;
    if (!IsTempOf(entry, name)) continue;
    UniqueFd fd(openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, there;
    if (fd.Get() < 0 || fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, there))
      unlinkat(folder, entry.c_str(), 0);
  }
  closedir(list);
}

void Fail(int step) {
  if (step != 0) throw WriteFailure();
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (int e = InjectedReplaceFailure(ReplaceStep::Write)) {
      errno = e;
      return false;
    }
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A new file in folder for the bytes, flocked before it has a name. Where the
// file system has no anonymous files, a named one is locked at once after it
// is made. named is empty while the file has no name.
UniqueFd MakeTemp(int folder, const std::string& name, std::string& named) {
  Fail(InjectedReplaceFailure(ReplaceStep::CreateTemp));
  // 0666 so that a new file gets the umask's bits, as a plain create would.
  UniqueFd fd(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (fd.Get() >= 0) {
    named.clear();
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    for (int attempt = 0; fd.Get() < 0; ++attempt) {
      named = TempName(name);
      fd.Reset(openat(folder, named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.Get() < 0 && (errno != EEXIST || attempt == 100)) throw WriteFailure();
    }
  } else {
    throw WriteFailure();
  }
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (!named.empty()) unlinkat(folder, named.c_str(), 0);
    throw WriteFailure();
  }
  return fd;
}

// Gives the anonymous file at fd the name in folder; fails when that name is taken.
bool LinkAt(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void SyncFolder(int folder) {
  Fail(InjectedReplaceFailure(ReplaceStep::SyncFolder));
  if (fsync(folder) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)  // nothing to sync there
    throw WriteFailure();
}

}  // namespace

SettingsLock::SettingsLock(std::string path, std::chrono::milliseconds wait) : path_(std::move(path)) {
  const auto refused = [this] { return SettingsError(FormatText("Unable to write to %s", path_.c_str())); };
  const auto deadline = Clock::now() + wait;
  // The locked file at fd counts once the path still leads to it; it is then
  // held for good.
  const auto holdIfStillThere = [&](UniqueFd& fd, const struct stat& held) {
    struct stat there;
    if (stat(path_.c_str(), &there) != 0 || !SameFile(held, there)) return false;
    realPath_ = RealPathOf(fd.Get());
    if (realPath_.empty()) throw refused();
    fileFd_ = std::move(fd);
    return true;
  };
  for (;;) {
    if (Clock::now() > deadline) throw refused();
    // O_NONBLOCK: a fifo there must not hang the open; it is refused below.
    UniqueFd fd(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, there;
    if (fd.Get() >= 0) {
      if (fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || !LockBefore(fd.Get(), deadline)) throw refused();
      if (holdIfStillThere(fd, held)) return;
      continue;  // replaced while we waited: lock the file that is there now
    }
    if (errno != ENOENT) throw refused();  // a link the kernel will not follow here, say

    UniqueFd folder(open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0 || !LockBefore(folder.Get(), deadline)) throw refused();
    if (lstat(path_.c_str(), &there) != 0) {
      if (errno != ENOENT) throw refused();
      folderFd_ = std::move(folder);
      return;
    }
    if (!S_ISLNK(there.st_mode)) continue;  // made while we waited for the folder
    // A symlink to a file that does not exist yet: the kernel follows it, with
    // its protections, and makes the target, which then holds nothing until
    // the first replacement. A first save made at the same moment through the
    // target's own path finds its new name taken and fails; it loses nothing.
    fd.Reset(open(path_.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.Get() < 0 || fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) throw refused();
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // opened and locked by another save first
    if (holdIfStillThere(fd, held)) return;
  }
}

FileContents SettingsLock::Read() const {
  FileContents c;
  if (fileFd_.Get() < 0) return c;
  c.Exists = true;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fileFd_.Get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      c.Bytes.clear();
      return c;
    }
    if (n == 0) break;
    c.Bytes.append(buf, size_t(n));
    at += n;
  }
  c.Readable = true;
  return c;
}

void SettingsLock::Replace(const std::string& bytes) {
  try {
    const bool fresh = fileFd_.Get() < 0;
    UniqueFd ownFolder;
    int folder = folderFd_.Get();
    std::string name = NameOf(path_);
    std::string real = realPath_;
    struct stat old;
    if (!fresh) {
      // The file the kernel found at the path, not one we find by following links ourselves.
      ownFolder.Reset(open(FolderOf(real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder = ownFolder.Get();
      name = NameOf(real);
      struct stat there;
      if (folder < 0 || fstat(fileFd_.Get(), &old) != 0 ||
          fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(old, there))
        throw WriteFailure();
      // Rename would replace a read-only file too, so its own permission decides.
      if (faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) throw WriteFailure();
    } else {
      const std::string folderPath = RealPathOf(folder);
      if (folderPath.empty()) throw WriteFailure();
      real = folderPath + (folderPath.back() == '/' ? "" : "/") + name;
    }
    // A file or folder with no write bit at all is marked read-only; root, whom
    // permission checks let through, must honour the mark too.
    struct stat dir;
    if ((!fresh && (old.st_mode & 0222) == 0) || (fstat(folder, &dir) == 0 && (dir.st_mode & 0222) == 0))
      throw WriteFailure();

    RemoveStaleTemporaries(folder, name);
    std::string temp;
    UniqueFd fd = MakeTemp(folder, name, temp);
    bool ok = true;
    if (!fresh) {
      // Keeping the owner only works for root; anyone else owns what they write anyway.
      if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)!fchown(fd.Get(), old.st_uid, old.st_gid);
      ok = fchmod(fd.Get(), old.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd.Get(), bytes);
    ok = ok && InjectedReplaceFailure(ReplaceStep::Sync) == 0 && fsync(fd.Get()) == 0;
    if (ok && fresh && temp.empty()) {
      // A new file appears whole under its own name, with no temporary name at all.
      ok = InjectedReplaceFailure(ReplaceStep::Rename) == 0 && LinkAt(fd.Get(), folder, name);
    } else {
      if (ok && temp.empty()) {
        temp = TempName(name);
        ok = LinkAt(fd.Get(), folder, temp);
        if (!ok) temp.clear();
      }
      ok = ok && InjectedReplaceFailure(ReplaceStep::Rename) == 0 &&
           renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
    }
    if (!ok) {
      if (!temp.empty()) unlinkat(folder, temp.c_str(), 0);
      throw WriteFailure();
    }
    // The lock rides on the new file from here: waiters on the old one find it
    // gone from the path and wait for this one.
    fileFd_ = std::move(fd);
    realPath_ = real;
    if (fresh) ownFolder = std::move(folderFd_);  // synced below, then closed, which ends the folder's lock
    SyncFolder(folder);
  } catch (const WriteFailure&) {
    throw SettingsError(FormatText("Unable to write to %s", path_.c_str()));
  }
}

void ReplaceFile(const std::string& path, const std::string& bytes) { SettingsLock(path).Replace(bytes); }

}  // namespace tv
