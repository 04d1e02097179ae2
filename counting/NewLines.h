// New-only counting: which decoded bytes of a file are new since the ledger
// last counted its content, and what the ledger learns from this count.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "counting/CountedContent.h"
#include "counting/Records.h"
#include "counting/Scanner.h"

namespace tv {

// The offset just after the last line feed of the first `size` bytes of a
// plain file, 0 when there is none: lines after it may still be written, so a
// new-only count leaves them for the next run.
int64_t CompleteLinesEnd(int fd, int64_t size);

// Hands the scanner only the new bytes of one file. It reads the file's first
// line, asks the ledger for the contents that begin with it, and reads on,
// fingerprinting every byte from the start, until each of them is told apart:
// the file goes on from a content when it begins with every byte counted of
// it, and is a copy or an older snapshot of one when it agrees with it to its
// own end. Only the bytes after the content it goes on from reach the scanner.
// Memory stays bounded: what was read while the contents were told apart is
// kept up to a limit and read again from `again` beyond it.
class NewLinesFilter : public ByteSource {
 public:
  enum class Verdict {
    New,             // no content it could be: counted from the start
    Grown,           // goes on from a content: counted from its end
    AlreadyCounted,  // holds nothing beyond a content (a copy, an older snapshot, no new line)
    Differs,         // begins like a content but goes on otherwise: counted from the start as another log
  };

  using Lookup = std::function<std::vector<CountedContent>(const Fingerprint& key)>;
  // Whether a file known to hold `content` begins with the `length` bytes of
  // fingerprint `prefix`; nullopt when no such file is at hand to tell.
  using HolderCheck =
      std::function<std::optional<bool>(const CountedContent& content, int64_t length, const Fingerprint& prefix)>;
  // The same decoded bytes once more, from the start.
  using Again = std::function<std::unique_ptr<ByteSource>()>;

  // limit: for a plain file CompleteLinesEnd; nullopt for a compressed file,
  // which is complete at its end.
  NewLinesFilter(ByteSource& inner, Lookup lookup, std::optional<int64_t> limit, Again again = {},
                 HolderCheck holders = {});
  ~NewLinesFilter() override;

  size_t Read(char* buffer, size_t capacity) override;
  void AdviseSequential() override { inner_.AdviseSequential(); }
  void ThrowIfDamaged(const std::function<void()>& beforeRead) override { inner_.ThrowIfDamaged(beforeRead); }

  // After the scanner has read to the end.
  Verdict Result() const;
  // The file's key; nullopt for a file without a byte to count.
  const std::optional<Fingerprint>& Key() const { return key_; }
  // The content's new entry: hits and date of the content it goes on from plus
  // this run's; nullopt when the file adds nothing to the ledger.
  std::optional<CountedContent> Counted(int64_t newHits, DateValue newHighDate) const;
  // The latest date of the content it goes on from, which Counted takes in;
  // 0 when it goes on from none.
  DateValue BaseHighDate() const;
  // The content the file holds exactly, nothing more and nothing less, when
  // it does.
  std::optional<CountedContent> HeldExactly() const;
  // The contents the new entry takes the place of.
  const std::vector<Fingerprint>& Replaces() const { return replaces_; }
  // The Whole of the content that holds every byte the file has: its new
  // entry's, or the one it is a copy of; nullopt for an empty file.
  std::optional<Fingerprint> Holder(const std::optional<CountedContent>& counted) const;
  // The first part of a line counted before as the last line of a compressed
  // file that has since gone on in appended members: the whole line goes to
  // the scanner again, so this part's count is to be taken off (ScanNewBytes
  // does). Empty otherwise.
  const std::string& CountedBefore() const { return countedBefore_; }

 private:
  struct Candidate;
  void Start();
  // Reads from the inner source, never beyond the limit; 0 at the end. Every
  // byte is fingerprinted and watched for the text's end, once.
  size_t ReadInner(char* buffer, size_t capacity);
  void Take(const char* bytes, size_t length);
  // Passes the fingerprint's point over the next bytes up to `to`, noting
  // marks at line ends.
  void HashUpTo(const char* bytes, size_t length);
  void Decide();
  void GoOnWithTheCutLine();

  ByteSource& inner_;
  Lookup lookup_;
  const std::optional<int64_t> limit_;
  Again again_;
  HolderCheck holders_;
  std::unique_ptr<ByteSource> second_;  // from again_, once the kept bytes do not reach back far enough
  ByteSource* from_ = nullptr;          // where bytes come from after the kept ones
  bool started_ = false;
  bool ended_ = false;
  Verdict verdict_ = Verdict::New;
  std::optional<Fingerprint> key_;
  std::vector<Candidate> candidates_;
  const Candidate* base_ = nullptr;  // the content it goes on from
  std::optional<Fingerprint> copyOf_;
  std::vector<Fingerprint> replaces_;

  int64_t position_ = 0;  // decoded bytes taken from the inner source
  std::unique_ptr<PrefixHash> hash_;
  std::vector<Mark> marks_;  // this file's own, at line ends
  int64_t markGap_ = 0;      // the least distance between two of them
  int64_t lastMark_ = 0;
  int64_t lineStart_ = 0;  // where the line being taken began
  std::string line_;       // its bytes so far, while it is short enough to keep
  bool lineKept_ = true;   // line_ holds the whole line so far
  std::string kept_;       // bytes taken while telling the contents apart, from keptFrom_
  int64_t keptFrom_ = 0;
  bool keptAll_ = true;              // kept_ holds every byte from keptFrom_ to position_
  int64_t handOut_ = 0;              // the next byte to hand the scanner
  TextEndWatch text_;                // over every byte taken, from the start
  std::optional<int64_t> textEnd_;   // where the byte 26 that ends the text lies, plus one
  std::string countedBefore_;        // see CountedBefore
  size_t partHandedOut_ = SIZE_MAX;  // how much of countedBefore_ has gone out
  bool skipCutLine_ = false;         // the cut line is longer than was kept: its rest is skipped
  int64_t skipTo_ = 0;               // bytes of a second read to pass over first
};

// Scans the filter's bytes as a count of new lines: the scanner's result, less
// the hits of a line's part counted before (NewLinesFilter::CountedBefore).
ScanResult ScanNewBytes(FileScanner& scanner, NewLinesFilter& filter, const MatchTerms& terms);

// The ledger as one run sees it: the saved ledger with what the files reported
// so far have taught it in front, so that a copy met later in the same run is
// known too. Safe to use from several workers at once.
class RunLedger {
 public:
  // folder: the whole path of the run's folder, with its trailing slash.
  RunLedger(CountedLookup& saved, std::string folder)
      : saved_(saved), folder_(std::move(folder)), savedEmpty_(saved.Generation() == 0) {}

  // The whole path a file of the run's folder is noted by.
  std::string PathOf(const std::string& name) const;
  std::vector<CountedContent> WithKey(const Fingerprint& key);
  // The files this run took in that hold the content named by `whole`.
  std::vector<FilePlace> PlacesOf(const Fingerprint& whole);
  // Where the saved ledger last saw the file at path.
  std::optional<FilePlace> SavedPlace(const std::string& path);
  int64_t Generation();

  // What a file taught, in the order of the files.
  void Add(CountedFile learned, const Fingerprint& key);
  // How many files have taught something so far.
  size_t Added() const;
  // Whether a file that taught something since `since` had this key: a file
  // with it that looked before could have been told otherwise.
  bool AddedSinceWithKey(size_t since, const Fingerprint& key) const;
  // What the files taught, for the save, in their order; the run's view of
  // the ledger is spent then.
  CountedFiles TakeUpdates();

 private:
  struct FingerprintHash {
    size_t operator()(const Fingerprint& f) const noexcept;
  };
  CountedLookup& saved_;
  const std::string folder_;
  const bool savedEmpty_;  // nothing was ever committed to it: never asked
  std::mutex savedM_;      // one question at a time to the saved ledger
  // The saved places under the folder, read once and then only read.
  std::once_flag placesLoaded_;
  std::unordered_map<std::string, FilePlace> savedPlaces_;
  std::atomic<size_t> addedCount_{0};
  // A bit per key hash, set once a file with such a key taught something: a
  // look-up of any other key passes the lock by. One set too late is caught
  // by AddedSinceWithKey, which the report asks.
  static constexpr size_t kKeyBits = size_t(1) << 20;
  std::unique_ptr<std::atomic<uint64_t>[]> keyBits_ { new std::atomic<uint64_t>[ kKeyBits / 64 ]() };
  mutable std::shared_mutex m_;
  // Under m_: what the files taught, and what it replaced.
  CountedFiles added_;
  // The last file with each key, and before each file the one before it with
  // its key (SIZE_MAX: none).
  std::unordered_map<Fingerprint, size_t, FingerprintHash> lastWithKey_;
  std::vector<size_t> earlierWithKey_;
  std::unordered_multimap<Fingerprint, size_t, FingerprintHash> byHolder_;  // by the content each file holds
  std::unordered_set<Fingerprint, FingerprintHash> replaced_;
};

// One listed file counted in new-only mode.
struct NewOnlyFile {
  ScanResult Result;  // the new hits and their latest date
  NewLinesFilter::Verdict Verdict = NewLinesFilter::Verdict::New;
  std::optional<CountedFile> Learned;  // what the ledger learns, if anything
  std::optional<Fingerprint> Key;      // the file's key, kept until it is reported
  size_t Seen = 0;                     // RunLedger::Added() before it looked
  DateValue BaseHighDate = 0;          // NewLinesFilter::BaseHighDate

  // Hits taken off the result after the scan (repeats of visitors counted by
  // a file before or a saved run), leaving this latest date: the content
  // learned holds the hits that count.
  void TakeOff(int64_t hits, DateValue highDate);
};

// Counts the new lines of the listed file at path. A file found where the
// ledger last saw it, unchanged in size, modification and change time, is not
// opened. `watch` wraps the file's own bytes (progress); `cancelled`, asked
// before each read of the decoded bytes, stops the count with ScanCancelled.
// scannerFor(compressed) gives the scanner for the file as it turns out to be.
NewOnlyFile ScanNewOnly(const std::function<FileScanner&(bool compressed)>& scannerFor, const std::string& path,
                        const std::string& name, const MatchTerms& terms, RunLedger& ledger,
                        const std::function<std::unique_ptr<ByteSource>(ByteSource&)>& watch,
                        std::function<bool()> cancelled);

// What the file at path is counted as now, by key and whole: the contents it
// goes on from or holds exactly; for an older snapshot of a longer log, none,
// and the file is to be counted whole next time. Throws FileError when it
// cannot be read.
ForgetList ContentsHeldBy(const std::string& path, CountedLookup& ledger);

// The whole path the ledger notes a file by, however the folder was written.
std::string LedgerPath(const std::string& path);

}  // namespace tv
