/*
 * Moves whole files between disk and memory in binary mode, and cuts folder listings and settings
 * text down to the part a test compares. The ledger filter for folders works on the sorted
 * listing, so its result keeps that order. The filter for settings text copies the remaining lines
 * through byte for byte.
 */
#include "tests/support/Files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tv::test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the disk as late as the close, so the stream is tested after it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListFolderBesideLedger(const std::string& folder) {
  std::vector<std::string> names;
  const auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (const std::string& name : ListFolder(folder)) {
    // A name is judged without its companion suffix but listed whole: "x.ledger-wal" is judged as
    // "x.ledger" and left out, "notes-wal" as "notes" and kept.
    std::string base = name;
    for (const char* companion : {"-wal", "-shm"})
      if (endsWith(base, companion)) base.resize(base.size() - 4);
    if (!endsWith(base, ".ledger") && !endsWith(base, "-ledger")) names.push_back(name);
  }
  return names;
}

std::string WithoutLedgerEntries(const std::string& iniText) {
  std::string out;
  size_t at = 0;
  while (at < iniText.size()) {
    size_t end = iniText.find('\n', at);
    // The line feed belongs to its line, so a dropped line leaves no blank one; a last line
    // without one ends at the text's end.
    end = end == std::string::npos ? iniText.size() : end + 1;
    const std::string line = iniText.substr(at, end - at);
    bool ledger = false;
    for (const char* key : {"Generation=", "Ledgerid=", "Beforedate=", "Beforecount="})
      ledger = ledger || line.rfind(key, 0) == 0;
    if (!ledger) out += line;
    at = end;
  }
  return out;
}

}  // namespace tv::test
