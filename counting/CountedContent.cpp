#include "counting/CountedContent.h"

namespace tv {

std::vector<std::pair<int64_t, Digest>> LinePrefixes(std::string_view head) {
  std::vector<std::pair<int64_t, Digest>> out;
  Sha256 running;
  size_t from = 0;
  for (size_t lf = head.find('\n'); lf != std::string_view::npos && lf + 1 < head.size();
       lf = head.find('\n', lf + 1)) {
    running.Add(head.data() + from, lf + 1 - from);
    from = lf + 1;
    out.emplace_back(static_cast<int64_t>(from), Sha256(running).Finish());
  }
  return out;
}

}  // namespace tv
