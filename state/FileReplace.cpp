#include "state/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

std::function<int(ReplaceStep)>& FailureHook() {
  static std::function<int(ReplaceStep)> hook;
  return hook;
}

// errno for the step as the test hook wants it, 0 to go ahead.
int Injected(ReplaceStep step) {
  const auto& hook = FailureHook();
  return hook ? hook(step) : 0;
}

class WriteFailure {};

// The file a chain of symlinks ends at; it need not exist yet.
std::string FollowLinks(const std::string& path) {
  std::filesystem::path target = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return target;
      throw WriteFailure();
    }
    if (!S_ISLNK(st.st_mode)) return target;
    if (hops == 40) throw WriteFailure();
    std::string link(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0 || size_t(n) >= link.size()) throw WriteFailure();
    link.resize(size_t(n));
    target = target.parent_path() / link;
  }
}

std::string TempSuffix() {
  static std::mt19937_64 rng{std::random_device{}()};
  return FormatText("%016llx", static_cast<unsigned long long>(rng()));
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (int e = Injected(ReplaceStep::Write)) {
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

void SyncFolder(const std::string& folder) {
  int fd = -1;
  if (Injected(ReplaceStep::SyncFolder) != 0 || (fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
    throw WriteFailure();
  const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;  // nothing to sync there
  close(fd);
  if (!ok) throw WriteFailure();
}

void Replace(const std::string& path, const std::string& bytes) {
  const std::filesystem::path target = FollowLinks(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");

  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) throw WriteFailure();
  // Rename would replace a read-only file too, so its own permission decides.
  if (exists && (!S_ISREG(old.st_mode) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
    throw WriteFailure();
  // A file or folder with no write bit at all is marked read-only; root, whom
  // permission checks let through, must honour the mark too.
  struct stat dir;
  if ((exists && (old.st_mode & 0222) == 0) || (stat(folder.c_str(), &dir) == 0 && (dir.st_mode & 0222) == 0))
    throw WriteFailure();

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (Injected(ReplaceStep::CreateTemp) != 0) throw WriteFailure();
    temp = folder + "/." + target.filename().string() + "." + TempSuffix() + ".tmp";
    // 0666 so that a new file gets the umask's bits, as a plain create would.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) throw WriteFailure();
  }

  bool ok = true;
  if (exists) {
    // Keeping the owner only works for root; anyone else owns what they write anyway.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)!fchown(fd, old.st_uid, old.st_gid);
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, bytes);
  ok = ok && Injected(ReplaceStep::Sync) == 0 && fsync(fd) == 0;
  const bool closed = close(fd) == 0 && Injected(ReplaceStep::Close) == 0;
  ok = ok && closed;
  ok = ok && Injected(ReplaceStep::Rename) == 0 && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    throw WriteFailure();
  }
  SyncFolder(folder);
}

}  // namespace

FileContents ReadWholeFile(const std::string& path) {
  FileContents c;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return c;
  c.Exists = true;
  if (!S_ISREG(st.st_mode)) return c;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return c;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    c.Bytes.append(buf, size_t(n));
  }
  close(fd);
  c.Readable = ok;
  if (!ok) c.Bytes.clear();
  return c;
}

void ReplaceFile(const std::string& path, const std::string& bytes) {
  try {
    Replace(path, bytes);
  } catch (const WriteFailure&) {
    throw SettingsError(FormatText("Unable to write to %s", path.c_str()));
  }
}

void SetReplaceFailureForTest(std::function<int(ReplaceStep)> hook) { FailureHook() = std::move(hook); }

}  // namespace tv
