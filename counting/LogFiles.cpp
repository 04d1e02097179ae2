#include "counting/LogFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "counting/Mask.h"
#include "counting/RunOptions.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

std::string SearchFolder(std::string_view pattern) {
  const size_t slash = pattern.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(pattern.substr(0, slash + 1));
}

void ListLogFiles(std::string_view folder, std::string_view mask, FileList& list) {
  list.clear();
  ListLogFiles(folder, mask, [&list](std::string&& name) { list.push_back(std::move(name)); });
}

void ListLogFiles(std::string_view folder, std::string_view mask, const std::function<void(std::string&&)>& found) {
  const std::string pattern = std::string(folder) + std::string(mask);
  const std::string dir = SearchFolder(pattern);
  const std::string rest = pattern.substr(dir.size());

  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return;
  std::optional<Mask> compiled;  // built at the first candidate, as the check runs per name
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (!MatchesSearchPattern(name, rest)) continue;
    const std::string upper = AsciiUpperText(name);
    if (upper.empty() || upper == "RECYCLED" || upper == "$RECYCLE") continue;
    if (name.front() == '.') continue;
    // Every other entry, a sub-folder too, is listed once the mask takes it;
    // opening a sub-folder then reports it.
    if (!compiled) compiled.emplace(mask);
    if (!compiled->Matches(name)) continue;
    found(std::string(name));
  }
}

namespace {

// Listing the sizes looks at the stop flag once per this many files: a long
// list still stops at once, a short one never pays for the look.
constexpr size_t kStopLookEvery = 256;

}  // namespace

uint64_t ListedBytes(const std::string& dir, const FileList& names, const std::atomic<bool>* stop) {
  uint64_t total = 0;
  size_t seen = 0;
  for (const std::string& name : names) {
    if (stop && ++seen % kStopLookEvery == 0 && stop->load(std::memory_order_relaxed)) throw ScanCancelled{};
    struct stat st;
    if (::stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
  }
  return total;
}

}  // namespace tv
