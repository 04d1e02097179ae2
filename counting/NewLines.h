// New-only counting: which decoded bytes of a file are new since the ledger
// last counted its content, and what the ledger learns from this count.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "counting/CountedContent.h"
#include "counting/Records.h"
#include "counting/Scanner.h"

namespace tv {

// The offset just after the last line feed of the first `size` bytes of a
// plain file, 0 when there is none: lines after it may still be written, so a
// new-only count leaves them for the next run.
int64_t CompleteLinesEnd(int fd, int64_t size);

// Hands the scanner only the new bytes of one file. It reads the head first
// and asks the ledger about it; a known content is passed over up to its
// counted offset (the bytes just before the offset must match), and the rest
// up to the limit goes to the scanner. Memory: two buffers of kHeadBytes and
// kTailBytes, whatever the file's size.
class NewLinesFilter : public ByteSource {
 public:
  enum class Verdict {
    New,             // head unknown: counted from the start
    Grown,           // known and longer than counted: counted from the offset
    AlreadyCounted,  // known, nothing beyond the offset (a copy, an older snapshot, no new line)
    Changed,         // head known but the bytes before the offset differ: not counted
  };

  // limit: for a plain file CompleteLinesEnd; nullopt for a compressed file,
  // which is complete at its end.
  NewLinesFilter(ByteSource& inner, CountedLookup& ledger, std::optional<int64_t> limit);

  size_t Read(char* buffer, size_t capacity) override;
  void AdviseSequential() override { inner_.AdviseSequential(); }
  void ThrowIfDamaged(const std::function<void()>& beforeRead) override { inner_.ThrowIfDamaged(beforeRead); }

  // After the scanner has read to the end.
  Verdict Result() const;
  // The content's new ledger entry: hits and date of earlier counts plus
  // this run's; nullopt when the ledger must not change (AlreadyCounted,
  // Changed). The caller fills in LastPath and the file's cache fields.
  std::optional<CountedContent> Counted(int64_t newHits, DateValue newHighDate) const;
  // For a file that holds exactly what was counted (not a shorter copy): the
  // ledger's entry, so that the caller can note where it lies now.
  std::optional<CountedContent> Unchanged() const;
  // The first part of a line counted before as the last line of a compressed
  // file that has since gone on in appended members: the whole line goes to
  // the scanner again, so this part's count is to be taken off (ScanNewBytes
  // does). Empty otherwise.
  const std::string& CountedBefore() const { return countedBefore_; }
  // The head as read: the first min(kHeadBytes, length) decoded bytes, its
  // SHA-256 and its LinePrefixes.
  const std::string& Head() const { return head_; }
  const Digest& HeadDigest() const { return whole_; }
  const std::vector<std::pair<int64_t, Digest>>& HeadPrefixes() const { return prefixes_; }

 private:
  void Start();
  // Reads from the inner source, never beyond the limit; 0 at the end.
  size_t ReadInner(char* buffer, size_t capacity);
  void Remember(const char* bytes, size_t length);  // keeps the last kTailBytes seen
  // A content counted while it was shorter than a whole head: the longest such
  // head that this one begins with. A plain file's ends with a whole line, a
  // compressed file's may end inside one, so every length is looked at.
  std::optional<CountedContent> FindShorterHead();
  // Once known_ holds a content counted to an offset inside a line: hands that
  // line to the scanner whole, from its start, and keeps its counted part.
  void GoOnWithTheCutLine(int64_t offset);

  ByteSource& inner_;
  CountedLookup& ledger_;
  const std::optional<int64_t> limit_;
  bool started_ = false;
  std::optional<CountedContent> known_;  // the ledger's entry for this content
  Verdict verdict_ = Verdict::New;
  std::string head_;                                  // the first min(kHeadBytes, length) decoded bytes
  Digest whole_{};                                    // SHA-256 of head_, once read
  std::vector<std::pair<int64_t, Digest>> prefixes_;  // LinePrefixes(head_), once read
  size_t headHandedOut_ = 0;                          // how much of head_ has gone to the scanner
  int64_t position_ = 0;                              // decoded bytes taken from the inner source
  std::string last_;                                  // the last min(kTailBytes, position_) bytes taken
  bool ended_ = false;                                // nothing more goes to the scanner
  TextEndWatch text_;                                 // over every byte taken, from the start
  // Where the byte 26 that ends the text lies, plus one, once taken: nothing
  // from there on goes to the scanner, in this run or a later one.
  std::optional<int64_t> textEnd_;
  std::string countedBefore_;        // see CountedBefore
  size_t partHandedOut_ = SIZE_MAX;  // how much of countedBefore_ has gone out; SIZE_MAX: it goes with the head
  bool skipCutLine_ = false;         // the cut line is longer than was kept: its rest is skipped
};

// Scans the filter's bytes as a count of new lines: the scanner's result, less
// the hits of a line's part counted before (NewLinesFilter::CountedBefore).
ScanResult ScanNewBytes(FileScanner& scanner, NewLinesFilter& filter, const MatchTerms& terms);

// The ledger as one run sees it: what the run has counted so far, in front of
// the saved ledger, so that a copy met later in the same run is known too.
// The saved ledger's file places and short head lengths are read once; every
// look-up is a map search. Safe to use from several workers at once.
class RunLedger : public CountedLookup {
 public:
  explicit RunLedger(CountedLookup& saved) : saved_(saved) {}

  std::optional<CountedContent> Find(const Digest& head, int64_t headLength) override;
  std::optional<CountedContent> FindByPrefix(const Digest& prefix, int64_t length) override;
  std::vector<int64_t> ShortHeadLengths() override;
  std::optional<CountedContent> FindFile(uint64_t device, uint64_t inode) override;
  std::vector<CountedContent> Contents() override { return Updates(); }
  int64_t Generation() override;

  // A file's new entry; `advanced` when its counted offset moved (not only
  // where it lies).
  void Add(const CountedContent& content, bool advanced);
  // How many entries were added so far.
  size_t Added() const;
  // Whether an entry added since `since` that moved an offset could have
  // decided otherwise what a file with this head (its digest, length and
  // LinePrefixes) counts.
  bool AdvancedSinceMatches(size_t since, const Digest& head, int64_t length,
                            const std::vector<std::pair<int64_t, Digest>>& prefixes) const;
  // The new entries, for the save, in the order the files were reported.
  std::vector<CountedContent> Updates() const;

 private:
  using Key = std::pair<Digest, int64_t>;
  using Place = std::pair<uint64_t, uint64_t>;
  struct Entry {
    CountedContent Content;
    bool Advanced;
  };
  void LoadSavedLocked();  // under m_

  CountedLookup& saved_;
  std::mutex savedM_;  // one question at a time to the saved ledger
  mutable std::mutex m_;
  // Under m_: this run's entries in the order the files were reported, and
  // the latest of them by head, by prefix (counted furthest) and by place.
  std::vector<Entry> added_;
  std::map<Key, size_t> byHead_, byPrefix_;
  std::map<Place, size_t> byPlace_;
  std::set<int64_t> shortHeads_;  // this run's and the saved ledger's
  // The saved ledger's places, read at the first look-up by place.
  bool savedLoaded_ = false;
  std::map<Place, CountedContent> savedPlaces_;
};

// The head a new-only count would take of the file at path: its first
// min(kHeadBytes, length) decoded bytes, of a plain file only its whole lines.
std::string ReadHead(const std::string& path);

// One listed file counted in new-only mode.
struct NewOnlyFile {
  ScanResult Result;  // the new hits and their latest date
  NewLinesFilter::Verdict Verdict = NewLinesFilter::Verdict::New;
  std::optional<CountedContent> Entry;  // its new ledger entry, if the ledger changes
  bool Advanced = false;                // Entry moves a counted offset
  // Its head's digest, length and LinePrefixes, kept until it is reported.
  Digest Head{};
  int64_t HeadLength = 0;
  std::vector<std::pair<int64_t, Digest>> Prefixes;
  size_t Seen = 0;  // RunLedger::Added() before it looked
};

// Counts the new lines of the listed file at path. A file found where the
// ledger last saw it, unchanged in size and modification time, is not opened.
// `watch` wraps the file's own bytes (progress); `cancelled`, asked before
// each read of the decoded bytes, stops the count with ScanCancelled.
NewOnlyFile ScanNewOnly(FileScanner& scanner, const std::string& path, const std::string& name, const MatchTerms& terms,
                        RunLedger& ledger, const std::function<std::unique_ptr<ByteSource>(ByteSource&)>& watch,
                        std::function<bool()> cancelled);

}  // namespace tv
