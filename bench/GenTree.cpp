// Writes and grows a folder of many small Common Log Format logs for the
// ledger benchmark:
//   gen-tree --files N [--lines L] DIR           N logs DIR/access-000001.log ... of L lines (default 5)
//   gen-tree --files N --grow P --round R DIR    one line more in P % of them, a different P % each round
// Every line is distinct: its request names its file and its place in it. The
// lines a round adds are dated a day after those of the round before, so each
// save moves the saved date forward. The same arguments give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

uint64_t Mix(uint64_t& state) {  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string FileName(const std::string& dir, uint64_t k) {
  char name[40];
  std::snprintf(name, sizeof name, "/access-%06llu.log", static_cast<unsigned long long>(k));
  return dir + name;
}

// Line `line` of file k, dated on day `round` of January 2025 (round 0: the 1st).
std::string Line(uint64_t k, uint64_t line, uint64_t round) {
  uint64_t state = k * 1000003u + line;
  const uint64_t r = Mix(state), sec = (k * 7 + line * 13) % 86400;
  const unsigned day = static_cast<unsigned>(1 + round % 28);
  char text[200];
  const int n = std::snprintf(
      text, sizeof text,
      "10.%u.%u.%u - - [%02u/Jan/2025:%02u:%02u:%02u +0000] \"GET /pages/%06llu/%llu.html HTTP/1.1\" %d %u\n",
      static_cast<unsigned>(r % 256), static_cast<unsigned>(r >> 8 & 255), static_cast<unsigned>(r >> 16 & 255), day,
      static_cast<unsigned>(sec / 3600), static_cast<unsigned>(sec / 60 % 60), static_cast<unsigned>(sec % 60),
      static_cast<unsigned long long>(k), static_cast<unsigned long long>(line), r % 10 < 9 ? 200 : 404,
      static_cast<unsigned>(r >> 24 & 0xffff) + 200u);
  return std::string(text, static_cast<size_t>(n));
}

bool Write(const std::string& path, const char* mode, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 0, lines = 5, grow = 0, round = 0;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    uint64_t* value = a == "--files"   ? &files
                      : a == "--lines" ? &lines
                      : a == "--grow"  ? &grow
                      : a == "--round" ? &round
                                       : nullptr;
    if (value) {
      const char* text = i + 1 < argc ? argv[++i] : "";
      if (!*text || std::strspn(text, "0123456789") != std::strlen(text)) {
        std::fprintf(stderr, "gen-tree: %s needs a whole number\n", a.c_str());
        return 2;
      }
      *value = std::strtoull(text, nullptr, 10);
    } else if (dir.empty() && !a.empty() && a[0] != '-')
      dir = a;
    else {
      std::fprintf(stderr, "gen-tree: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (dir.empty() || files == 0 || files > 999999 || lines > 999 || grow > 100 || (grow > 0 && round == 0)) {
    std::fprintf(stderr,
                 "usage: gen-tree --files N [--lines L] DIR | --files N --grow PERCENT --round R DIR (R >= 1)\n");
    return 2;
  }
  if (grow == 0) {
    for (uint64_t k = 1; k <= files; ++k) {
      std::string text;
      for (uint64_t l = 1; l <= lines; ++l) text += Line(k, l, 0);
      if (!Write(FileName(dir, k), "wb", text)) return 1;
    }
    return 0;
  }
  // Exactly P % of the files, drawn without repeats by a partial shuffle seeded by the round.
  std::vector<uint64_t> order(files);
  std::iota(order.begin(), order.end(), uint64_t{1});
  uint64_t state = round * 0x5851F42D4C957F2Dull;
  const uint64_t picked = files * grow / 100;
  for (uint64_t i = 0; i < picked; ++i) {
    std::swap(order[i], order[i + Mix(state) % (files - i)]);
    // Line numbers from 1000 on cannot meet an initial line's.
    if (!Write(FileName(dir, order[i]), "ab", Line(order[i], 1000 + round, round))) return 1;
  }
  return 0;
}
