#include "counting/FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

void ThrowInOutError(int err) {
  switch (err) {
    case ENOENT: throw FileError("File not found");
    case ENAMETOOLONG: throw FileError("Invalid filename");
    case EMFILE:
    case ENFILE: throw FileError("Too many open files");
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:  // a socket, or a device with nothing behind it: not a file to read
      throw FileError("File access denied");
    default: throw FileError(FormatText("I/O error %d", err));
  }
}

UniqueFd OpenLogFile(const std::string& path, struct stat* info) {
  // O_NONBLOCK so that opening a fifo cannot wait for a writer. It stays set:
  // only a regular file is read, and there it changes nothing.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowInOutError(errno);
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowInOutError(errno);
  if (!S_ISREG(st.st_mode)) ThrowInOutError(EACCES);
  if (info) *info = st;
  return owned;
}

size_t ReadAt(int fd, char* buffer, size_t n, uint64_t at) {
  while (true) {
    const ssize_t got = ::pread(fd, buffer, n, off_t(at));
    if (got >= 0) return size_t(got);
    if (errno != EINTR) ThrowInOutError(errno);
  }
}

std::string ReadSmallFile(const std::string& path, size_t maxBytes) {
  const UniqueFd fd = OpenLogFile(path);
  std::string text;
  size_t got = 0;
  while (got <= maxBytes) {
    if (got == text.size()) text.resize(std::min(std::max<size_t>(4096, got * 2), maxBytes + 1));
    const size_t n = ReadAt(fd.Get(), text.data() + got, text.size() - got, got);
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  return text;
}

UniqueFd OpenStandardInput() {
  const int flags = ::fcntl(0, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) throw FileError("Standard input is not open for reading");
  const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) ThrowInOutError(errno);
  return UniqueFd(fd);
}

}  // namespace tv
