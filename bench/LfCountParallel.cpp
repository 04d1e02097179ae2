// The ceiling for reading one file with every core: threads that each pread
// their share of the file in 256 KiB blocks (small enough to stay in cache)
// and count its line feeds with memchr, as lfcount does on one thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  long long total = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    constexpr off_t kBlock = off_t(1) << 18;
    std::atomic<off_t> next{0};
    std::atomic<long long> lines{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        std::vector<char> buf(static_cast<size_t>(kBlock));
        long long n = 0;
        for (off_t at; (at = next.fetch_add(kBlock)) < st.st_size;) {
          const ssize_t got = pread(fd, buf.data(), size_t(kBlock), at);
          if (got <= 0) continue;
          // The same memchr walk as lfcount: glibc's vector memchr, not a byte loop.
          for (const char *p = buf.data(), *e = p + got;
               (p = static_cast<const char*>(std::memchr(p, '\n', size_t(e - p)))); ++p)
            ++n;
        }
        lines += n;
      });
    for (std::thread& t : pool) t.join();
    close(fd);
    std::printf("%s:%lld\n", argv[i], lines.load());
    total += lines;
  }
  return total < 0;
}
