// The yardstick: counts line feeds with memchr over large reads, nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads each named file in 1 MiB blocks into one reused buffer and prints a single total for all
// of them.
int main(int argc, char** argv) {
  const size_t size = size_t(1) << 20;
  char* buf = static_cast<char*>(std::aligned_alloc(64, size));
  unsigned long long lines = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ssize_t n;
    // The walk ends when memchr finds no more and returns null; ++p steps past the line feed just
    // counted.
    while ((n = read(fd, buf, size)) > 0)
      for (const char *p = buf, *e = buf + n; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(e - p)))); ++p)
        ++lines;
    close(fd);
  }
  std::printf("%llu\n", lines);
  return 0;
}
