// Prints the byte-score table of counting/Needle.cpp measured on the given logs:
//   byte-score LOG...
// A seen byte scores round(248 + 12 * log2(its share of all bytes)), kept
// within 1 to 255, ASCII letters counted in both cases; a byte never seen
// scores 0. The output is the table's body, 16 entries a row, to paste.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The scale of the table: 12 points are one halving of a byte's frequency, and
// the offset puts the commonest byte of access logs (the space, about a tenth
// of all bytes) near 210.
constexpr double kScoreOffset = 248;
constexpr double kPointsPerHalving = 12;

int Fold(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: byte-score LOG...\n");
    return 2;
  }
  std::array<uint64_t, 256> count{};
  uint64_t total = 0;
  for (int i = 1; i < argc; ++i) {
    std::FILE* f = std::fopen(argv[i], "rb");
    if (!f) {
      std::perror(argv[i]);
      return 1;
    }
    unsigned char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
      for (size_t k = 0; k < got; ++k) ++count[size_t(Fold(buf[k]))];
      total += got;
    }
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
      std::perror(argv[i]);
      return 1;
    }
  }
  if (total == 0) {
    std::fprintf(stderr, "byte-score: the logs are empty\n");
    return 1;
  }
  for (int c = 0; c < 256; ++c) {
    const uint64_t seen = count[size_t(Fold(c))];
    long score = 0;
    if (seen) {
      const double share = double(seen) / double(total);
      score = std::lround(kScoreOffset + kPointsPerHalving * std::log2(share));
      score = score < 1 ? 1 : score > 255 ? 255 : score;
    }
    char entry[8];
    std::snprintf(entry, sizeof entry, "%ld,", score);
    std::printf("%s%-5s%s", c % 16 == 0 ? "    " : "", entry, c % 16 == 15 ? "//\n" : "");
  }
  return 0;
}
