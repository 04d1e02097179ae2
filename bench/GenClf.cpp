// Writes benchmark logs:
//   gen-clf [--crlf] [--seed N] --bytes N FILE          one log of about N bytes
//   gen-clf [--crlf] [--seed N] --bytes N --files K DIR  K logs DIR/access-NNNN.log
//   gen-clf --one-line --bytes N FILE                   N bytes of log text, no line feed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ClfLines.h"

namespace {

bool WriteLog(const std::string& path, uint64_t bytes, uint64_t seed, bool crlf, bool oneLine) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  tv::bench::ClfLines gen(seed);
  std::string chunk;
  uint64_t written = 0;
  while (written < bytes) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) gen.Append(chunk, crlf);
    if (oneLine)
      for (char& c : chunk)
        if (c == '\n') c = ' ';
    const size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - written));
    // Whole lines only, except for the one-line text.
    size_t cut = n;
    if (!oneLine && n < chunk.size()) cut = chunk.rfind('\n', n - 1) + 1;
    if (cut == 0) cut = n;
    if (std::fwrite(chunk.data(), 1, cut, f) != cut) {
      std::perror(path.c_str());
      std::fclose(f);
      return false;
    }
    written += cut;
    if (cut < chunk.size()) break;
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool crlf = false, oneLine = false;
  uint64_t seed = 1, bytes = 0, files = 0;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--crlf")
      crlf = true;
    else if (a == "--one-line")
      oneLine = true;
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--bytes" && i + 1 < argc)
      bytes = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--files" && i + 1 < argc)
      files = std::strtoull(argv[++i], nullptr, 10);
    else if (out.empty() && a[0] != '-')
      out = a;
    else {
      std::fprintf(stderr, "gen-clf: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (out.empty() || bytes == 0) {
    std::fprintf(stderr, "usage: gen-clf [--crlf] [--seed N] [--one-line] --bytes N [--files K] OUT\n");
    return 2;
  }
  if (files == 0) return WriteLog(out, bytes, seed, crlf, oneLine) ? 0 : 1;
  for (uint64_t k = 0; k < files; ++k) {
    char name[48];
    std::snprintf(name, sizeof name, "/access-%04llu.log", (unsigned long long)k);
    if (!WriteLog(out + name, bytes, seed + k, crlf, oneLine)) return 1;
  }
  return 0;
}
