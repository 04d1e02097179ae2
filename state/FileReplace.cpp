/*
 * Reads a regular file whole, reporting absence and unreadability as flags instead of throwing,
 * and keeps one process-wide hook that tests use to make a replacement step fail.
 */
#include "state/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace tv {

namespace {

std::function<int(ReplaceStep)>& FailureHook() {
  static std::function<int(ReplaceStep)> hook;
  return hook;
}

}  // namespace

FileContents ReadWholeFile(const std::string& path) {
  FileContents c;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return c;
  c.Exists = true;
  if (!S_ISREG(st.st_mode)) return c;
  // The path may have changed since stat; O_NONBLOCK keeps the open from waiting on a fifo, and
  // the fstat below checks what was really opened.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return c;
  bool ok = fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    c.Bytes.append(buf, size_t(n));
  }
  c.Readable = ok;
  // A read that fails midway leaves no partial contents behind.
  if (!ok) c.Bytes.clear();
  return c;
}

void SetReplaceFailureForTest(std::function<int(ReplaceStep)> hook) { FailureHook() = std::move(hook); }

int InjectedReplaceFailure(ReplaceStep step) {
  const auto& hook = FailureHook();
  return hook ? hook(step) : 0;
}

}  // namespace tv
