// What counting has taken from one file content, so that a later count in
// new-only mode reads just what was added since. A content is known by its
// first decoded bytes, never by its path or inode: a rotated, compressed or
// copied log keeps its head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DateText.h"
#include "platform/Digest.h"

namespace tv {

// How many decoded bytes make a content's head, and how many before the
// counted offset must still match for appended lines to be counted: enough to
// tell two logs apart, little enough to read for every file.
constexpr int64_t kHeadBytes = 4096;
constexpr int64_t kTailBytes = 4096;

// SHA-256 and length of each prefix of head that ends just after a line feed,
// shorter than head itself, in order.
std::vector<std::pair<int64_t, Digest>> LinePrefixes(std::string_view head);

struct CountedContent {
  // SHA-256 of the first HeadLength decoded bytes; HeadLength is
  // min(kHeadBytes, decoded length) when the content was last counted, so the
  // head of a short file grows with it.
  Digest Head{};
  int64_t HeadLength = 0;
  // SHA-256 and length of each shorter prefix of the head that ends just after
  // a line feed: a shorter copy or an older snapshot of this content has one of
  // these as its own head.
  std::vector<std::pair<int64_t, Digest>> Prefixes;
  // Decoded bytes counted so far: just after a line feed, or the end of a
  // compressed file, which is complete at its end.
  int64_t Offset = 0;
  // SHA-256 of the TailLength = min(kTailBytes, Offset) bytes before Offset.
  Digest Tail{};
  int64_t TailLength = 0;
  // Hits and latest date of everything counted in this content.
  int64_t Hits = 0;
  DateValue HighDate = 0;
  // Where it was seen last. Only a cache: a file found with the same device,
  // inode, size and modification time is already counted to its end and need
  // not be opened.
  std::string LastPath;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0, MtimeNs = 0;
};

// What a run may ask of the ledger while it counts.
class CountedLookup {
 public:
  virtual ~CountedLookup() = default;
  virtual std::optional<CountedContent> Find(const Digest& head, int64_t headLength) = 0;
  // The content counted furthest that has this prefix among its Prefixes.
  virtual std::optional<CountedContent> FindByPrefix(const Digest& prefix, int64_t length) = 0;
  // Head lengths below kHeadBytes that some content has, ascending.
  virtual std::vector<int64_t> ShortHeadLengths() = 0;
  // Every content, for a run that keeps them at hand.
  virtual std::vector<CountedContent> Contents() = 0;
  // The content last seen in this file.
  virtual std::optional<CountedContent> FindFile(uint64_t device, uint64_t inode) = 0;
  // The number of the ledger's last commit, 0 before the first: a save of what
  // a run counted is refused when another commit came in between.
  virtual int64_t Generation() { return 0; }
};

// A ledger with nothing in it yet.
class NoCountedContent : public CountedLookup {
 public:
  std::optional<CountedContent> Find(const Digest&, int64_t) override { return std::nullopt; }
  std::optional<CountedContent> FindByPrefix(const Digest&, int64_t) override { return std::nullopt; }
  std::vector<int64_t> ShortHeadLengths() override { return {}; }
  std::vector<CountedContent> Contents() override { return {}; }
  std::optional<CountedContent> FindFile(uint64_t, uint64_t) override { return std::nullopt; }
};

}  // namespace tv
