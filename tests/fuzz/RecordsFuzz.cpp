// Any bytes at any block size: the record reader gives exactly the records of
// a second reader below that takes one byte at a time.
#include <string>
#include <vector>

#include "counting/Records.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

std::vector<std::string> Reference(std::string_view b) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < b.size()) {
    if (b[i] == 26) break;  // 26 as a record's first byte ends the file
    std::string rec;
    bool endOfFile = false;
    while (true) {
      if (i == b.size()) break;  // a last line without a line end
      const char c = b[i++];
      if (c == '\n') break;
      if (c == '\r') {
        if (i < b.size() && b[i] == '\n') {
          ++i;
          break;
        }
        continue;  // a lone CR is dropped
      }
      if (c == 26) {
        while (i < b.size()) {
          const char s = b[i++];
          if (s == '\n') break;
          if (s == 26) {
            endOfFile = true;
            break;
          }
        }
        break;
      }
      rec += c;
    }
    out.push_back(rec);
    if (endOfFile) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the block size, small ones most of the time so that
  // every way a record is read meets a block edge.
  const size_t block = data[0] < 224 ? size_t(data[0] % 16) + 1 : size_t(1) << ((data[0] - 224) % 17);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  tv::MemorySource source(bytes);
  tv::RecordReader reader(source, block);
  std::vector<std::string> got;
  std::string rec;
  while (reader.Next(rec)) got.push_back(rec);
  FUZZ_CHECK(!reader.Next(rec));  // stays at the end
  FUZZ_CHECK(got == Reference(bytes));
  return 0;
}
