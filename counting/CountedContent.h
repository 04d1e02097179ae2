// What counting has taken from file contents, so that a later count in
// new-only mode reads just what was added since. A content is known by the
// fingerprint of every byte counted, never by its path or inode alone: a
// rotated, compressed or copied log keeps its bytes, and two logs that share
// their first lines are still two.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DateText.h"
#include "platform/Digest.h"

namespace tv {

// A content's key is the fingerprint of its first line, or of its first
// kKeyBytes when that line is longer: what any later state or copy of it
// begins with too. A content shorter than that without a line end (a
// compressed file cut in its first line) has ShortKey(): a file looks among
// those too, as it may have grown from one.
constexpr int64_t kKeyBytes = 64;
const Fingerprint& ShortKey();
// How many marks a content keeps at most: every line end while it is short,
// then spread over it.
constexpr size_t kMostMarks = 1024;

// The fingerprint of a content's first Offset bytes, at a line end.
struct Mark {
  int64_t Offset = 0;
  Fingerprint Prefix{};
  bool operator==(const Mark&) const = default;
};

struct CountedContent {
  Fingerprint Key{};
  // Decoded bytes counted: up to a line feed, or the end of a compressed file,
  // which is complete at its end. Whole is the fingerprint of those bytes and
  // names the content.
  int64_t Offset = 0;
  Fingerprint Whole{};
  // Shorter prefixes at line ends, ascending, all below Offset: a copy or an
  // older snapshot of this content ends at one of them or agrees with the last
  // one before its end.
  std::vector<Mark> Marks;
  // Hits and latest date of everything counted in this content.
  int64_t Hits = 0;
  DateValue HighDate = 0;
  // The file it was counted in last, and its device, inode and size then: a
  // witness for a shorter file that may be an older snapshot, while it is
  // still there and only grew.
  std::string HolderPath;
  uint64_t HolderDevice = 0, HolderInode = 0;
  int64_t HolderSize = 0;
  bool operator==(const CountedContent&) const = default;
};

// Where a file was when a run took it in, and the content that holds all it
// had: a file found there with the same device, inode, size, modification and
// change times has nothing new and need not be opened.
struct FilePlace {
  std::string Path;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0, MtimeNs = 0, CtimeNs = 0;
  Fingerprint ContentKey{}, Content{};  // the Key and the Whole of the content
  bool operator==(const FilePlace&) const = default;
};

// What the ledger learns from one file of a run.
struct CountedFile {
  // The content the file holds now, when it is new to the ledger (new bytes
  // counted, or a different log) or has it as its new witness; its Holder
  // fields are Place's.
  std::optional<CountedContent> Content;
  // The contents it goes on from: this one takes their place.
  std::vector<Fingerprint> Replaces;
  FilePlace Place;
};

// Contents by Key and Whole.
using ContentNames = std::vector<std::pair<Fingerprint, Fingerprint>>;

// What --forget takes away: contents, and whether the file, which holds
// none of them alone (an older snapshot of a longer log), is to be counted
// whole by the next run all the same.
struct ForgetList {
  ContentNames Contents;
  bool CountWholeNext = false;
};

// The content a place notes for a file that the next run counts whole.
inline constexpr Fingerprint kCountWhole{};

// In the order of the files; a deque, so that a run over many files never
// holds two copies of them while it grows.
using CountedFiles = std::deque<CountedFile>;

// What a run may ask of the ledger while it counts.
class CountedLookup {
 public:
  virtual ~CountedLookup() = default;
  // The contents with this key.
  virtual std::vector<CountedContent> WithKey(const Fingerprint& key) = 0;
  // Where files were seen whose paths begin with `folder`.
  virtual std::vector<FilePlace> PlacesUnder(const std::string& folder) = 0;
  // The number of the ledger's last commit, 0 before the first: a save of what
  // a run counted is refused when another commit came in between.
  virtual int64_t Generation() { return 0; }
};

// A ledger with nothing in it yet.
class NoCountedContent : public CountedLookup {
 public:
  std::vector<CountedContent> WithKey(const Fingerprint&) override { return {}; }
  std::vector<FilePlace> PlacesUnder(const std::string&) override { return {}; }
};

// The marks a content keeps: `marks` (ascending) thinned to at most
// kMostMarks, the first line ends always kept and the rest spread evenly.
std::vector<Mark> ThinMarks(std::vector<Mark> marks);

}  // namespace tv
