#include "counting/CountedContent.h"

namespace tv {

namespace {

// The first line ends stay marks whatever a content grows to: a short copy of
// a long log is told by them exactly.
constexpr size_t kFirstMarks = 8;

}  // namespace

const Fingerprint& ShortKey() {
  // No real key is the fingerprint of nothing: every key covers a byte at least.
  static const Fingerprint key = FingerprintOf("");
  return key;
}

std::vector<Mark> ThinMarks(std::vector<Mark> marks) {
  while (marks.size() > kMostMarks) {
    // Every other one after the first, the last one kept: the gaps stay even
    // and double at most.
    std::vector<Mark> kept(marks.begin(), marks.begin() + kFirstMarks);
    for (size_t i = kFirstMarks; i < marks.size(); ++i)
      if ((i - kFirstMarks) % 2 == 1 || i + 1 == marks.size()) kept.push_back(marks[i]);
    marks = std::move(kept);
  }
  return marks;
}

}  // namespace tv
