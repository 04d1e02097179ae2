#include "counting/LogFiles.h"

#include <dirent.h>

#include <memory>
#include <optional>

#include "counting/Mask.h"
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
    // Linux folders hold no volume-label entries, so there is nothing more to skip.
    if (!compiled) compiled.emplace(mask);
    if (!compiled->Matches(name)) continue;
    found(std::string(name));
  }
}

}  // namespace tv
