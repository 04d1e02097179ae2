#include "counting/NewLines.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "counting/FileOpen.h"
#include "counting/PieceSource.h"
#include "platform/Errors.h"

namespace tv {

namespace {

// Backwards from the end in steps of this many bytes.
constexpr int64_t kBackStep = 65536;
// Bytes read in one step while the contents are told apart.
constexpr size_t kStep = 65536;
// What is kept of the bytes read while the contents are told apart; beyond
// it the file is read a second time.
constexpr size_t kKeepBytes = size_t(1) << 20;
// How much of a compressed file's last line is kept, so that a line cut by
// the end of a member is counted whole once it goes on.
constexpr size_t kCutLineBytes = size_t(16) << 20;
// The first line ends are marks whatever the gaps.
constexpr size_t kFirstMarks = 8;
// How many contents a file that may be an older snapshot asks witnesses about.
constexpr size_t kMostWitnessed = 4;

}  // namespace

int64_t CompleteLinesEnd(int fd, int64_t size) {
  std::string block(static_cast<size_t>(std::min(size, kBackStep)), '\0');
  for (int64_t end = size; end > 0;) {
    const int64_t start = std::max<int64_t>(0, end - kBackStep);
    const auto want = static_cast<size_t>(end - start);
    size_t got = 0;
    while (got < want) {
      const size_t n = ReadAt(fd, block.data() + got, want - got, static_cast<uint64_t>(start) + got);
      if (n == 0) return CompleteLinesEnd(fd, start + static_cast<int64_t>(got));  // it shrank
      got += n;
    }
    if (const void* lf = ::memrchr(block.data(), '\n', want))
      return start + (static_cast<const char*>(lf) - block.data()) + 1;
    end = start;
  }
  return 0;
}

struct NewLinesFilter::Candidate {
  CountedContent Content;
  size_t NextMark = 0;  // the next of its marks to look at
  enum class State { Agreeing, Differs, Reached } Now = State::Agreeing;
  int64_t Agreed = 0;  // the furthest point it was found to agree at
  // Reached inside a line (a compressed file's end): the line's part before
  // Offset, when it was short enough to keep.
  bool MidLine = false;
  std::string CutLine;
  bool CutLineKept = false;
  // The next point to look at: a mark, or the end of what was counted.
  int64_t Next() const { return NextMark < Content.Marks.size() ? Content.Marks[NextMark].Offset : Content.Offset; }
};

NewLinesFilter::NewLinesFilter(ByteSource& inner, Lookup lookup, std::optional<int64_t> limit, Again again,
                               HolderCheck holders)
    : inner_(inner),
      lookup_(std::move(lookup)),
      limit_(limit),
      again_(std::move(again)),
      holders_(std::move(holders)),
      from_(&inner),
      hash_(std::make_unique<PrefixHash>()) {
  if (limit_) markGap_ = *limit_ / static_cast<int64_t>(2 * kMostMarks);
}

NewLinesFilter::~NewLinesFilter() = default;

size_t NewLinesFilter::ReadInner(char* buffer, size_t capacity) {
  if (limit_) capacity = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), *limit_ - position_));
  if (capacity == 0) return 0;
  const size_t n = from_->Read(buffer, capacity);
  Take(buffer, n);
  return n;
}

void NewLinesFilter::Take(const char* bytes, size_t length) {
  if (length == 0) return;
  if (!textEnd_) {
    const size_t inText = text_.Take(bytes, length);
    if (text_.Ended()) textEnd_ = position_ + static_cast<int64_t>(inText);
  }
  HashUpTo(bytes, length);
}

void NewLinesFilter::HashUpTo(const char* bytes, size_t length) {
  const char* const end = bytes + length;
  while (bytes < end) {
    // The next point where a fingerprint is wanted: a content's next point,
    // the key's end, or a line end that may become a mark.
    int64_t stop = position_ + (end - bytes);
    for (const Candidate& c : candidates_)
      if (c.Now == Candidate::State::Agreeing) stop = std::min(stop, c.Next());
    if (!key_) stop = std::min(stop, kKeyBytes);
    const int64_t wantMark = marks_.size() < kFirstMarks ? position_ : std::max(lastMark_ + markGap_, position_);
    bool atLineEnd = false;
    if (wantMark < stop) {
      const auto from = static_cast<size_t>(wantMark - position_);
      const auto span = static_cast<size_t>(stop - wantMark);
      if (const void* lf = std::memchr(bytes + from, '\n', span)) {
        stop = position_ + (static_cast<const char*>(lf) - bytes) + 1;
        atLineEnd = true;
      }
    }
    const auto n = static_cast<size_t>(stop - position_);
    hash_->Add(bytes, n);
    // The line being taken: a content counted to a compressed file's end may
    // stop inside one, and the file going on from it, compressed or not,
    // hands that line to the scanner whole.
    {
      const void* lf = n > 0 ? ::memrchr(bytes, '\n', n) : nullptr;
      if (lf) {
        const auto after = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
        lineStart_ = position_ + static_cast<int64_t>(after);
        line_.assign(bytes + after, n - after);
        lineKept_ = true;
      } else if (lineKept_) {
        if (line_.size() + n <= kCutLineBytes) {
          line_.append(bytes, n);
        } else {
          lineKept_ = false;
          line_.clear();
        }
      }
    }
    bytes += n;
    position_ = stop;
    if (atLineEnd || (!key_ && (position_ == kKeyBytes))) {
      const Fingerprint now = hash_->Now();
      if (!key_) key_ = now;  // the first line's end
      if (atLineEnd) {
        marks_.push_back({position_, now});
        lastMark_ = position_;
        if (marks_.size() > 2 * kMostMarks) {
          marks_ = ThinMarks(std::move(marks_));
          markGap_ = std::max(markGap_ * 2, position_ / static_cast<int64_t>(kMostMarks));
        }
      }
    }
    std::optional<Fingerprint> now;
    for (Candidate& c : candidates_) {
      if (c.Now != Candidate::State::Agreeing || c.Next() != position_) continue;
      const bool atEnd = c.NextMark >= c.Content.Marks.size();
      const Fingerprint& want = atEnd ? c.Content.Whole : c.Content.Marks[c.NextMark].Prefix;
      if (!now) now = hash_->Now();
      if (*now != want) {
        c.Now = Candidate::State::Differs;
        continue;
      }
      c.Agreed = position_;
      if (!atEnd) {
        ++c.NextMark;
        continue;
      }
      c.Now = Candidate::State::Reached;
      if (position_ > lineStart_) {
        c.MidLine = true;
        c.CutLineKept = lineKept_;
        if (lineKept_) c.CutLine = line_;
      }
    }
  }
}

void NewLinesFilter::Start() {
  started_ = true;
  // A small file needs no more than itself.
  std::string block(limit_ ? static_cast<size_t>(std::clamp<int64_t>(*limit_, 1, kStep)) : kStep, '\0');
  bool atEnd = false;
  auto readOn = [&] {
    const size_t n = ReadInner(block.data(), block.size());
    if (n == 0) {
      atEnd = true;
      return;
    }
    if (keptAll_) {
      if (kept_.size() + n <= kKeepBytes) {
        kept_.append(block.data(), n);
      } else {
        keptAll_ = false;
        kept_.clear();
      }
    }
  };
  while (!key_ && !atEnd) readOn();
  if (!key_ && position_ > 0) key_ = ShortKey();  // shorter than a key, without a line end
  if (key_) {
    auto take = [&](std::vector<CountedContent> found) {
      for (CountedContent& c : found) {
        Candidate candidate;
        candidate.Content = std::move(c);
        candidates_.push_back(std::move(candidate));
      }
    };
    take(lookup_(*key_));
    if (*key_ != ShortKey()) take(lookup_(ShortKey()));
  }
  // The points passed while the key was read are looked at by reading those
  // bytes once more: the first block, which kept_ always holds whole.
  if (!candidates_.empty()) {
    const std::string head = kept_;
    if (!head.empty()) {
      PrefixHash saved = *hash_;
      const int64_t at = position_;
      *hash_ = PrefixHash();
      position_ = 0;
      const std::vector<Mark> marks = marks_;
      const int64_t lastMark = lastMark_, gap = markGap_, lineStart = lineStart_;
      const std::string line = line_;
      const bool lineKept = lineKept_;
      marks_.clear();
      lastMark_ = 0;
      lineStart_ = 0;
      line_.clear();
      lineKept_ = true;
      HashUpTo(head.data(), head.size());
      // The replay notes the same marks again: the first pass's stand.
      marks_ = marks;
      lastMark_ = lastMark;
      markGap_ = gap;
      lineStart_ = lineStart;
      line_ = line;
      lineKept_ = lineKept;
      *hash_ = std::move(saved);
      position_ = at;
    }
  }
  auto agreeing = [&] {
    return std::any_of(candidates_.begin(), candidates_.end(),
                       [](const Candidate& c) { return c.Now == Candidate::State::Agreeing; });
  };
  auto reachedFurthest = [&]() -> int64_t {
    int64_t far = -1;
    for (const Candidate& c : candidates_)
      if (c.Now == Candidate::State::Reached) far = std::max(far, c.Content.Offset);
    return far;
  };
  while (agreeing() && !atEnd) {
    // What lies before a content it goes on from is never handed out.
    const int64_t far = reachedFurthest();
    if (keptAll_ && far > keptFrom_) {
      kept_.erase(0, static_cast<size_t>(far - keptFrom_));
      keptFrom_ = far;
    }
    readOn();
  }
  Decide();
}

void NewLinesFilter::Decide() {
  const int64_t length = position_;
  // Reading stops early only once no content agrees any more.
  const bool readToEnd = std::any_of(candidates_.begin(), candidates_.end(),
                                     [](const Candidate& c) { return c.Now == Candidate::State::Agreeing; });
  for (const Candidate& c : candidates_)
    if (c.Now == Candidate::State::Reached && (!base_ || c.Content.Offset > base_->Content.Offset)) base_ = &c;
  // Still agreeing at the end: the file ended before the content did.
  if (readToEnd) {
    std::vector<const Candidate*> unsure;
    for (const Candidate& c : candidates_) {
      if (c.Now != Candidate::State::Agreeing) continue;
      if (c.Agreed == length) {
        copyOf_ = c.Content.Whole;
        break;
      }
      unsure.push_back(&c);
    }
    // A file that holds the content is asked for the few that agreed
    // furthest: each answer reads a file, and many logs may share a start.
    std::sort(unsure.begin(), unsure.end(),
              [](const Candidate* a, const Candidate* b) { return a->Agreed > b->Agreed; });
    if (unsure.size() > kMostWitnessed) unsure.resize(kMostWitnessed);
    for (const Candidate* c : unsure) {
      if (copyOf_ || !holders_) break;
      if (holders_(c->Content, length, hash_->Now()).value_or(false)) copyOf_ = c->Content.Whole;
    }
  }
  if (copyOf_) {
    verdict_ = Verdict::AlreadyCounted;
    ended_ = true;
    return;
  }
  int64_t start = 0;
  if (base_) {
    verdict_ = Verdict::Grown;
    start = base_->Content.Offset;
    // A short content stays: a copy of it has no other key to be found by.
    for (const Candidate& c : candidates_)
      if (c.Now == Candidate::State::Reached && c.Content.Key != ShortKey()) replaces_.push_back(c.Content.Whole);
  } else {
    // Begins like a counted content but is neither more nor less of it: a
    // log edited where it was counted and a different log that shares its
    // first lines look alike here, and logs are appended, not edited.
    verdict_ = candidates_.empty() ? Verdict::New : Verdict::Differs;
  }
  handOut_ = start;
  if (start < position_ && (!keptAll_ || keptFrom_ > start)) {
    // The bytes from the start point are read again.
    if (!again_) ThrowInOutError(EIO);
    second_ = again_();
    from_ = second_.get();
    skipTo_ = start;
  }
  GoOnWithTheCutLine();
}

void NewLinesFilter::GoOnWithTheCutLine() {
  if (!base_) return;
  const int64_t offset = base_->Content.Offset;
  // Only a compressed file's end leaves an offset inside a line.
  if (!base_->MidLine || offset == 0 || (textEnd_ && *textEnd_ <= offset)) return;
  if (base_->CutLineKept) {
    countedBefore_ = base_->CutLine;
    partHandedOut_ = 0;
    return;
  }
  skipCutLine_ = true;  // longer than was kept: counted once, by its first part
}

size_t NewLinesFilter::Read(char* buffer, size_t capacity) {
  if (!started_) Start();
  if (ended_ || capacity == 0) return 0;
  if (partHandedOut_ < countedBefore_.size()) {
    const size_t n = std::min(capacity, countedBefore_.size() - partHandedOut_);
    std::memcpy(buffer, countedBefore_.data() + partHandedOut_, n);
    partHandedOut_ += n;
    return n;
  }
  for (;;) {
    size_t n = 0;
    if (handOut_ < position_) {
      // Bytes taken while the contents were told apart.
      if (second_) {
        std::string drop(kStep, '\0');
        while (skipTo_ > 0) {
          const size_t got = second_->Read(drop.data(), static_cast<size_t>(std::min<int64_t>(skipTo_, kStep)));
          if (got == 0) ThrowInOutError(EIO);  // it shrank between the two reads
          skipTo_ -= static_cast<int64_t>(got);
        }
        n = second_->Read(buffer,
                          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), position_ - handOut_)));
        if (n == 0) ThrowInOutError(EIO);
      } else {
        n = std::min(capacity, static_cast<size_t>(position_ - handOut_));
        std::memcpy(buffer, kept_.data() + (handOut_ - keptFrom_), n);
      }
    } else {
      n = ReadInner(buffer, capacity);
      if (n == 0) {
        ended_ = true;
        return 0;
      }
    }
    const int64_t from = handOut_;
    handOut_ += static_cast<int64_t>(n);
    // The text ended: the bytes after it are no text, however the file grew.
    if (textEnd_ && *textEnd_ <= from) {
      ended_ = true;
      return 0;
    }
    if (textEnd_ && *textEnd_ < handOut_) {
      n = static_cast<size_t>(*textEnd_ - from);
      ended_ = true;
    }
    size_t skip = 0;
    if (skipCutLine_) {
      // The rest of a line counted by its first part, up to its line feed.
      const void* lf = std::memchr(buffer, '\n', n);
      skip = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buffer) + 1 : n;
      skipCutLine_ = lf == nullptr;
    }
    if (skip >= n) {
      if (ended_) return 0;
      continue;
    }
    if (skip > 0) std::memmove(buffer, buffer + skip, n - skip);
    return n - skip;
  }
}

NewLinesFilter::Verdict NewLinesFilter::Result() const {
  if (verdict_ == Verdict::Grown && position_ == base_->Content.Offset) return Verdict::AlreadyCounted;
  return verdict_;
}

std::optional<CountedContent> NewLinesFilter::Counted(int64_t newHits, DateValue newHighDate) const {
  const Verdict v = Result();
  if (v == Verdict::AlreadyCounted || position_ == 0 || !key_) return std::nullopt;
  CountedContent c;
  c.Key = *key_;
  c.Offset = position_;
  c.Whole = hash_->Now();
  std::vector<Mark> marks;
  for (const Mark& m : marks_)
    if (m.Offset < position_) marks.push_back(m);
  c.Marks = ThinMarks(std::move(marks));
  c.Marks.shrink_to_fit();  // kept for every file of the run until the save
  const bool grown = v == Verdict::Grown;
  c.Hits = (grown ? base_->Content.Hits : 0) + newHits;
  c.HighDate = std::max(grown ? base_->Content.HighDate : 0, newHighDate);
  return c;
}

DateValue NewLinesFilter::BaseHighDate() const { return Result() == Verdict::Grown ? base_->Content.HighDate : 0; }

std::optional<CountedContent> NewLinesFilter::HeldExactly() const {
  if (verdict_ == Verdict::Grown && position_ == base_->Content.Offset) return base_->Content;
  return std::nullopt;
}

std::optional<Fingerprint> NewLinesFilter::Holder(const std::optional<CountedContent>& counted) const {
  if (counted) return counted->Whole;
  if (copyOf_) return copyOf_;
  if (base_ && Result() == Verdict::AlreadyCounted) return base_->Content.Whole;
  return std::nullopt;
}

ScanResult ScanNewBytes(FileScanner& scanner, NewLinesFilter& filter, const MatchTerms& terms) {
  ScanResult r = scanner.Scan(filter, terms);
  if (!filter.CountedBefore().empty()) {
    MemorySource before(filter.CountedBefore());
    r.Subtract(scanner.Scan(before, terms));
  }
  return r;
}

size_t RunLedger::FingerprintHash::operator()(const Fingerprint& f) const noexcept {
  size_t h = 0;
  std::memcpy(&h, f.data(), sizeof h);
  return h;
}

std::string RunLedger::PathOf(const std::string& name) const {
  // A listed name is one name in the folder, which is noted whole already.
  if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) return folder_ + name;
  return LedgerPath(folder_ + name);
}

std::vector<CountedContent> RunLedger::WithKey(const Fingerprint& key) {
  std::vector<CountedContent> out;
  if (!savedEmpty_) {
    std::lock_guard<std::mutex> lock(savedM_);
    out = saved_.WithKey(key);
  }
  const size_t bit = FingerprintHash()(key) % kKeyBits;
  if ((keyBits_[bit / 64].load(std::memory_order_acquire) & (uint64_t(1) << (bit % 64))) == 0) return out;
  std::shared_lock<std::shared_mutex> lock(m_);
  std::erase_if(out, [&](const CountedContent& c) { return replaced_.count(c.Whole) > 0; });
  const auto last = lastWithKey_.find(key);
  if (last == lastWithKey_.end()) return out;
  std::vector<size_t> mine;
  for (size_t i = last->second; i != SIZE_MAX; i = earlierWithKey_[i]) mine.push_back(i);
  for (auto i = mine.rbegin(); i != mine.rend(); ++i) {
    const CountedFile& f = added_[*i];
    if (f.Content && replaced_.count(f.Content->Whole) == 0 &&
        std::none_of(out.begin(), out.end(), [&](const CountedContent& c) { return c.Whole == f.Content->Whole; }))
      out.push_back(*f.Content);
  }
  return out;
}

std::vector<FilePlace> RunLedger::PlacesOf(const Fingerprint& whole) {
  std::vector<FilePlace> out;
  std::shared_lock<std::shared_mutex> lock(m_);
  const auto [from, to] = byHolder_.equal_range(whole);
  for (auto i = from; i != to; ++i) out.push_back(added_[i->second].Place);
  return out;
}

std::optional<FilePlace> RunLedger::SavedPlace(const std::string& path) {
  std::call_once(placesLoaded_, [&] {
    if (savedEmpty_) return;
    std::lock_guard<std::mutex> lock(savedM_);
    for (FilePlace& p : saved_.PlacesUnder(folder_)) {
      std::string at = p.Path;
      savedPlaces_.emplace(std::move(at), std::move(p));
    }
  });
  const auto it = savedPlaces_.find(path);
  if (it == savedPlaces_.end()) return std::nullopt;
  return it->second;
}

int64_t RunLedger::Generation() {
  std::lock_guard<std::mutex> lock(savedM_);
  return saved_.Generation();
}

void RunLedger::Add(CountedFile learned, const Fingerprint& key) {
  std::unique_lock<std::shared_mutex> lock(m_);
  const size_t at = added_.size();
  for (const Fingerprint& r : learned.Replaces)
    if (!learned.Content || r != learned.Content->Whole) replaced_.insert(r);
  added_.push_back(std::move(learned));
  byHolder_.emplace(added_.back().Place.Content, at);
  const auto [last, first] = lastWithKey_.try_emplace(key, at);
  earlierWithKey_.push_back(first ? SIZE_MAX : last->second);
  last->second = at;
  const size_t bit = FingerprintHash()(key) % kKeyBits;
  keyBits_[bit / 64].fetch_or(uint64_t(1) << (bit % 64), std::memory_order_release);
  addedCount_.store(added_.size());
}

size_t RunLedger::Added() const { return addedCount_.load(); }

bool RunLedger::AddedSinceWithKey(size_t since, const Fingerprint& key) const {
  if (addedCount_.load() <= since) return false;
  std::shared_lock<std::shared_mutex> lock(m_);
  // A file looks among the short contents too.
  for (const Fingerprint* k : {&key, &ShortKey()}) {
    const auto last = lastWithKey_.find(*k);
    if (last != lastWithKey_.end() && last->second >= since) return true;
  }
  return false;
}

CountedFiles RunLedger::TakeUpdates() {
  std::unique_lock<std::shared_mutex> lock(m_);
  lastWithKey_.clear();
  earlierWithKey_.clear();
  byHolder_.clear();
  replaced_.clear();
  return std::move(added_);
}

std::string LedgerPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
  return ec ? path : full.string();
}

namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

bool SameAsNoted(const struct stat& st, const FilePlace& p) {
  return static_cast<uint64_t>(st.st_dev) == p.Device && static_cast<uint64_t>(st.st_ino) == p.Inode &&
         static_cast<int64_t>(st.st_size) == p.Size && Nanoseconds(st.st_mtim) == p.MtimeNs &&
         Nanoseconds(st.st_ctim) == p.CtimeNs;
}

// The listed file open once more through its own descriptor, at its start, so
// that the second read is of the same file whatever its name leads to now.
OpenedLog OpenAgain(const OpenedLog& file) {
  OpenedLog again;
  again.Fd = OpenLogFile("/proc/self/fd/" + std::to_string(file.Fd.Get()));
  again.Size = file.Size;
  again.Format = file.Format;
  again.Name = file.Name;
  return again;
}

// A file noted as holding `content`, still there as it was or only appended
// to: whether its first `length` bytes are the ones of fingerprint `prefix`.
// It must still agree with the content's last mark before `length`, or it is
// no witness.
std::optional<bool> AskHolders(RunLedger& ledger, const std::string& self, const CountedContent& content,
                               int64_t length, const Fingerprint& prefix) {
  const Mark* last = nullptr;
  for (const Mark& m : content.Marks)
    if (m.Offset <= length) last = &m;
  std::vector<FilePlace> witnesses = ledger.PlacesOf(content.Whole);
  if (!content.HolderPath.empty()) {
    FilePlace held;
    held.Path = content.HolderPath;
    held.Device = content.HolderDevice;
    held.Inode = content.HolderInode;
    held.Size = content.HolderSize;
    witnesses.push_back(held);
  }
  for (const FilePlace& p : witnesses) {
    if (p.Path == self) continue;
    struct stat st {};
    if (::stat(p.Path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != p.Device ||
        static_cast<uint64_t>(st.st_ino) != p.Inode || static_cast<int64_t>(st.st_size) < p.Size)
      continue;
    try {
      OpenedLog file = OpenForScan(p.Path, p.Path);
      std::unique_ptr<ByteSource> bytes = WholeFileSource(file);
      PrefixHash h;
      std::string block(kStep, '\0');
      bool witness = true;
      while (h.Length() < length) {
        int64_t want = length - h.Length();
        if (last && h.Length() < last->Offset) want = last->Offset - h.Length();
        const size_t n = bytes->Read(block.data(), static_cast<size_t>(std::min<int64_t>(want, kStep)));
        if (n == 0) break;
        h.Add(block.data(), n);
        if (last && h.Length() == last->Offset && h.Now() != last->Prefix) {
          witness = false;
          break;
        }
      }
      if (!witness || h.Length() < length) continue;
      return h.Now() == prefix;
    } catch (const FileError&) {
      continue;
    }
  }
  return std::nullopt;
}

}  // namespace

NewOnlyFile ScanNewOnly(const std::function<FileScanner&(bool compressed)>& scannerFor, const std::string& path,
                        const std::string& name, const MatchTerms& terms, RunLedger& ledger,
                        const std::function<std::unique_ptr<ByteSource>(ByteSource&)>& watch,
                        std::function<bool()> cancelled) {
  NewOnlyFile out;
  out.Seen = ledger.Added();
  const std::string where = ledger.PathOf(name);
  const std::optional<FilePlace> seen = ledger.SavedPlace(where);
  struct stat st {};
  if (seen && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameAsNoted(st, *seen)) {
    out.Verdict = NewLinesFilter::Verdict::AlreadyCounted;
    return out;
  }
  OpenedLog file = OpenForScan(path, name);
  st = file.Status;
  std::optional<int64_t> limit;
  if (!file.Compressed()) limit = CompleteLinesEnd(file.Fd.Get(), static_cast<int64_t>(st.st_size));
  std::unique_ptr<ByteSource> whole = WholeFileSource(file, watch);
  WatchedSource watched(*whole, cancelled);
  // A second read, when one is needed, lives as long as the filter.
  OpenedLog secondFile;
  std::unique_ptr<ByteSource> secondWhole;
  auto again = [&]() -> std::unique_ptr<ByteSource> {
    secondFile = OpenAgain(file);
    secondWhole = WholeFileSource(secondFile);
    return std::make_unique<WatchedSource>(*secondWhole, cancelled);
  };
  auto holders = [&](const CountedContent& content, int64_t length, const Fingerprint& prefix) {
    return AskHolders(ledger, where, content, length, prefix);
  };
  // Forgotten by --forget: counted whole, whatever it is a copy of.
  const bool countWhole = seen && seen->Content == kCountWhole;
  NewLinesFilter filter(
      watched, [&](const Fingerprint& key) { return countWhole ? std::vector<CountedContent>{} : ledger.WithKey(key); },
      limit, again, holders);
  out.Result = ScanNewBytes(scannerFor(file.Compressed()), filter, terms);
  out.Verdict = filter.Result();
  out.Key = filter.Key();
  std::optional<CountedContent> counted = filter.Counted(out.Result.Hits, out.Result.HighDate);
  out.BaseHighDate = filter.BaseHighDate();
  const std::optional<Fingerprint> holder = filter.Holder(counted);
  // A file that holds a content exactly is its witness from now on, when the
  // one noted is no longer there: a log renamed by a rotation, or compressed.
  if (auto same = filter.HeldExactly();
      same && (same->HolderPath != where || same->HolderDevice != static_cast<uint64_t>(st.st_dev) ||
               same->HolderInode != static_cast<uint64_t>(st.st_ino))) {
    struct stat was {};
    const bool stillThere = !same->HolderPath.empty() && ::stat(same->HolderPath.c_str(), &was) == 0 &&
                            static_cast<uint64_t>(was.st_dev) == same->HolderDevice &&
                            static_cast<uint64_t>(was.st_ino) == same->HolderInode &&
                            static_cast<int64_t>(was.st_size) >= same->HolderSize;
    if (!stillThere) counted = same;
  }
  if (!holder) return out;
  CountedFile learned;
  learned.Place = {where,
                   static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   Nanoseconds(st.st_mtim),
                   Nanoseconds(st.st_ctim),
                   filter.Key().value_or(Fingerprint{}),
                   *holder};
  // The content's witness is the file's place, which the save writes for it.
  if (counted) learned.Replaces = filter.Replaces();
  learned.Content = std::move(counted);
  // Nothing to learn from a file noted as it is already.
  if (!learned.Content && seen && *seen == learned.Place) return out;
  out.Learned = std::move(learned);
  return out;
}

void NewOnlyFile::TakeOff(int64_t hits, DateValue highDate) {
  if (hits == 0 || !Learned || !Learned->Content) return;
  Learned->Content->Hits -= hits;
  Learned->Content->HighDate = std::max(BaseHighDate, highDate);
}

ForgetList ContentsHeldBy(const std::string& path, CountedLookup& ledger) {
  OpenedLog file = OpenForScan(path, path);
  std::optional<int64_t> limit;
  if (!file.Compressed()) limit = CompleteLinesEnd(file.Fd.Get(), static_cast<int64_t>(file.Size));
  std::unique_ptr<ByteSource> whole = WholeFileSource(file);
  // No file is asked to witness: only what this file's own bytes show.
  NewLinesFilter filter(*whole, [&](const Fingerprint& key) { return ledger.WithKey(key); }, limit, {}, {});
  char sink[kStep];
  try {
    while (filter.Read(sink, sizeof sink) > 0) {
    }
  } catch (const FileError&) {
    // Read again only to count: what it is counted as is known.
  }
  ForgetList out;
  if (!filter.Key()) return out;
  // Never a longer log it is an older snapshot of: that log's lines past the
  // snapshot's end would count again.
  for (const Fingerprint& f : filter.Replaces()) out.Contents.emplace_back(*filter.Key(), f);
  if (auto same = filter.HeldExactly()) out.Contents.emplace_back(same->Key, same->Whole);
  out.CountWholeNext = out.Contents.empty() && filter.Holder(std::nullopt).has_value();
  return out;
}

}  // namespace tv
