#include "counting/NewLines.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "counting/FileOpen.h"
#include "counting/PieceSource.h"

namespace tv {

namespace {

// Backwards from the end in steps of this many bytes.
constexpr int64_t kBackStep = 65536;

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

NewLinesFilter::NewLinesFilter(ByteSource& inner, CountedLookup& ledger, std::optional<int64_t> limit)
    : inner_(inner), ledger_(ledger), limit_(limit) {}

size_t NewLinesFilter::ReadInner(char* buffer, size_t capacity) {
  if (limit_) capacity = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), *limit_ - position_));
  if (capacity == 0) return 0;
  const size_t n = inner_.Read(buffer, capacity);
  if (!textEnd_) {
    const size_t inText = text_.Take(buffer, n);
    if (text_.Ended()) textEnd_ = position_ + static_cast<int64_t>(inText);
  }
  position_ += static_cast<int64_t>(n);
  Remember(buffer, n);
  return n;
}

void NewLinesFilter::Remember(const char* bytes, size_t length) {
  const auto keep = static_cast<size_t>(kTailBytes);
  if (length >= keep) {
    last_.assign(bytes + length - keep, keep);
  } else {
    last_.append(bytes, length);
    if (last_.size() > keep) last_.erase(0, last_.size() - keep);
  }
}

void NewLinesFilter::Start() {
  started_ = true;
  head_.resize(static_cast<size_t>(kHeadBytes));
  size_t have = 0;
  while (have < head_.size()) {
    const size_t n = ReadInner(head_.data() + have, head_.size() - have);
    if (n == 0) break;
    have += n;
  }
  head_.resize(have);
  const auto headLength = static_cast<int64_t>(have);
  whole_ = Sha256Of(head_);
  prefixes_ = LinePrefixes(head_);
  known_ = ledger_.Find(whole_, headLength);
  // A shorter copy or an older snapshot of a content counted further: its
  // whole head is a prefix of that content's.
  if (!known_) known_ = ledger_.FindByPrefix(whole_, headLength);
  if (!known_) known_ = FindShorterHead();
  if (!known_) return;

  // Pass over what was counted, keeping the bytes just before the offset.
  const int64_t offset = known_->Offset;
  const int64_t tailStart = offset - known_->TailLength;
  Sha256 tail;
  auto take = [&](int64_t from, const char* bytes, size_t length) {
    const int64_t lo = std::max(from, tailStart), hi = std::min(from + static_cast<int64_t>(length), offset);
    if (lo < hi) tail.Add(bytes + (lo - from), static_cast<size_t>(hi - lo));
  };
  take(0, head_.data(), head_.size());
  headHandedOut_ = static_cast<size_t>(std::min(offset, headLength));
  std::string block(static_cast<size_t>(kBackStep), '\0');
  while (position_ < offset) {
    const int64_t from = position_;
    const size_t n = ReadInner(block.data(), static_cast<size_t>(std::min<int64_t>(offset - position_, kBackStep)));
    if (n == 0) break;
    take(from, block.data(), n);
  }
  if (position_ < offset) {
    verdict_ = Verdict::AlreadyCounted;  // shorter than what was counted: a copy or an older snapshot
    ended_ = true;
    return;
  }
  if (tail.Finish() != known_->Tail) {
    verdict_ = Verdict::Changed;
    ended_ = true;
    return;
  }
  verdict_ = Verdict::Grown;
  GoOnWithTheCutLine(offset);
}

std::optional<CountedContent> NewLinesFilter::FindShorterHead() {
  const auto headLength = static_cast<int64_t>(head_.size());
  std::vector<std::pair<int64_t, Digest>> shorter;
  Sha256 running;
  int64_t fed = 0;
  for (const int64_t length : ledger_.ShortHeadLengths()) {  // ascending
    if (length >= headLength) break;
    if (length <= 0) continue;
    running.Add(head_.data() + fed, static_cast<size_t>(length - fed));
    fed = length;
    Sha256 upToHere = running;
    shorter.emplace_back(length, upToHere.Finish());
  }
  for (auto p = shorter.rbegin(); p != shorter.rend(); ++p)
    if (auto c = ledger_.Find(p->second, p->first)) return c;
  return std::nullopt;
}

void NewLinesFilter::GoOnWithTheCutLine(int64_t offset) {
  // Only a compressed file's end leaves an offset inside a line, and only a
  // line of the text goes on.
  if (offset == 0 || (textEnd_ && *textEnd_ <= offset)) return;
  const auto headLength = static_cast<int64_t>(head_.size());
  if (offset <= headLength) {
    if (head_[static_cast<size_t>(offset - 1)] == '\n') return;
    const size_t lf = head_.rfind('\n', static_cast<size_t>(offset - 1));
    const size_t lineStart = lf == std::string::npos ? 0 : lf + 1;
    countedBefore_ = head_.substr(lineStart, static_cast<size_t>(offset) - lineStart);
    headHandedOut_ = lineStart;  // the head goes out again from the line's start
    return;
  }
  // Passed over up to the offset exactly: last_ ends there.
  if (last_.back() == '\n') return;
  const size_t lf = last_.rfind('\n');
  if (lf == std::string::npos && offset > static_cast<int64_t>(last_.size())) {
    skipCutLine_ = true;  // longer than was kept: counted once, by its first part
    return;
  }
  countedBefore_ = last_.substr(lf == std::string::npos ? 0 : lf + 1);
  partHandedOut_ = 0;
}

size_t NewLinesFilter::Read(char* buffer, size_t capacity) {
  if (!started_) Start();
  if (ended_ || capacity == 0) return 0;
  if (headHandedOut_ < head_.size()) {
    const size_t end = textEnd_ ? std::min(head_.size(), static_cast<size_t>(*textEnd_)) : head_.size();
    if (headHandedOut_ >= end) {
      ended_ = true;
      return 0;
    }
    const size_t n = std::min(capacity, end - headHandedOut_);
    std::memcpy(buffer, head_.data() + headHandedOut_, n);
    headHandedOut_ += n;
    return n;
  }
  // The text ended before the offset (or the head's end): the bytes after it
  // are no text, however the file grew.
  if (textEnd_ && *textEnd_ <= position_) {
    ended_ = true;
    return 0;
  }
  if (partHandedOut_ < countedBefore_.size()) {
    const size_t n = std::min(capacity, countedBefore_.size() - partHandedOut_);
    std::memcpy(buffer, countedBefore_.data() + partHandedOut_, n);
    partHandedOut_ += n;
    return n;
  }
  for (;;) {
    const int64_t from = position_;
    size_t n = ReadInner(buffer, capacity);
    if (n == 0) {
      ended_ = true;
      return 0;
    }
    size_t skip = 0;
    if (skipCutLine_) {
      // The rest of a line counted by its first part, up to its line feed.
      const void* lf = std::memchr(buffer, '\n', n);
      skip = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buffer) + 1 : n;
      skipCutLine_ = lf == nullptr;
    }
    if (textEnd_) {  // it ends in this read
      n = static_cast<size_t>(*textEnd_ - from);
      ended_ = true;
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
  if (verdict_ == Verdict::Grown && position_ == known_->Offset) return Verdict::AlreadyCounted;
  return verdict_;
}

std::optional<CountedContent> NewLinesFilter::Unchanged() const {
  if (verdict_ == Verdict::Grown && position_ == known_->Offset) return known_;
  return std::nullopt;
}

ScanResult ScanNewBytes(FileScanner& scanner, NewLinesFilter& filter, const MatchTerms& terms) {
  ScanResult r = scanner.Scan(filter, terms);
  if (!filter.CountedBefore().empty()) {
    MemorySource before(filter.CountedBefore());
    r.Hits -= scanner.Scan(before, terms).Hits;
  }
  return r;
}

std::optional<CountedContent> NewLinesFilter::Counted(int64_t newHits, DateValue newHighDate) const {
  const Verdict v = Result();
  if (v == Verdict::AlreadyCounted || v == Verdict::Changed || position_ == 0) return std::nullopt;
  CountedContent c;
  c.HeadLength = static_cast<int64_t>(head_.size());
  c.Head = whole_;
  c.Prefixes = prefixes_;
  c.Offset = position_;
  c.TailLength = std::min<int64_t>(position_, kTailBytes);
  c.Tail = Sha256Of(std::string_view(last_).substr(last_.size() - static_cast<size_t>(c.TailLength)));
  c.Hits = (known_ ? known_->Hits : 0) + newHits;
  c.HighDate = std::max(known_ ? known_->HighDate : 0, newHighDate);
  return c;
}

}  // namespace tv

namespace tv {

void RunLedger::LoadSavedLocked() {
  if (savedLoaded_) return;
  savedLoaded_ = true;
  std::vector<CountedContent> all;
  std::vector<int64_t> shorts;
  {
    std::lock_guard<std::mutex> lock(savedM_);
    all = saved_.Contents();
    shorts = saved_.ShortHeadLengths();
  }
  for (CountedContent& c : all) {
    const Place place{c.Device, c.Inode};
    auto it = savedPlaces_.find(place);
    // A file that grew keeps its earlier entries: the one counted furthest
    // speaks for it.
    if (it == savedPlaces_.end() || c.Offset > it->second.Offset) savedPlaces_[place] = std::move(c);
  }
  shortHeads_.insert(shorts.begin(), shorts.end());
}

std::optional<CountedContent> RunLedger::Find(const Digest& head, int64_t headLength) {
  {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = byHead_.find({head, headLength});
    if (it != byHead_.end()) return added_[it->second].Content;
  }
  std::lock_guard<std::mutex> lock(savedM_);
  return saved_.Find(head, headLength);
}

std::optional<CountedContent> RunLedger::FindByPrefix(const Digest& prefix, int64_t length) {
  std::optional<CountedContent> best;
  {
    std::lock_guard<std::mutex> lock(savedM_);
    best = saved_.FindByPrefix(prefix, length);
  }
  std::lock_guard<std::mutex> lock(m_);
  const auto it = byPrefix_.find({prefix, length});
  if (it != byPrefix_.end() && (!best || added_[it->second].Content.Offset > best->Offset))
    best = added_[it->second].Content;
  return best;
}

std::vector<int64_t> RunLedger::ShortHeadLengths() {
  std::lock_guard<std::mutex> lock(m_);
  LoadSavedLocked();
  return {shortHeads_.begin(), shortHeads_.end()};
}

std::optional<CountedContent> RunLedger::FindFile(uint64_t device, uint64_t inode) {
  std::lock_guard<std::mutex> lock(m_);
  const auto mine = byPlace_.find({device, inode});
  if (mine != byPlace_.end()) return added_[mine->second].Content;
  LoadSavedLocked();
  const auto saved = savedPlaces_.find({device, inode});
  if (saved != savedPlaces_.end()) return saved->second;
  return std::nullopt;
}

int64_t RunLedger::Generation() {
  std::lock_guard<std::mutex> lock(savedM_);
  return saved_.Generation();
}

void RunLedger::Add(const CountedContent& content, bool advanced) {
  std::lock_guard<std::mutex> lock(m_);
  const size_t at = added_.size();
  added_.push_back({content, advanced});
  // A head speaks for the content counted furthest.
  const auto head = byHead_.find({content.Head, content.HeadLength});
  if (head == byHead_.end() || added_[head->second].Content.Offset <= content.Offset)
    byHead_[{content.Head, content.HeadLength}] = at;
  byPlace_[{content.Device, content.Inode}] = at;
  if (content.HeadLength < kHeadBytes) shortHeads_.insert(content.HeadLength);
  for (const auto& [length, digest] : content.Prefixes) {
    const auto it = byPrefix_.find({digest, length});
    if (it == byPrefix_.end() || added_[it->second].Content.Offset <= content.Offset) byPrefix_[{digest, length}] = at;
  }
}

size_t RunLedger::Added() const {
  std::lock_guard<std::mutex> lock(m_);
  return added_.size();
}

bool RunLedger::AdvancedSinceMatches(size_t since, const Digest& head, int64_t length,
                                     const std::vector<std::pair<int64_t, Digest>>& prefixes) const {
  std::lock_guard<std::mutex> lock(m_);
  for (size_t i = since; i < added_.size(); ++i) {
    if (!added_[i].Advanced) continue;
    const CountedContent& c = added_[i].Content;
    // Its head is this file's head, or a prefix of it ending with a whole line.
    if (c.HeadLength == length && c.Head == head) return true;
    const auto shorter = std::lower_bound(prefixes.begin(), prefixes.end(), c.HeadLength,
                                          [](const auto& p, int64_t l) { return p.first < l; });
    if (shorter != prefixes.end() && shorter->first == c.HeadLength && shorter->second == c.Head) return true;
    // This file's head is a prefix of its.
    for (const auto& [l, d] : c.Prefixes)
      if (l == length && d == head) return true;
  }
  return false;
}

std::vector<CountedContent> RunLedger::Updates() const {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<CountedContent> out;
  out.reserve(added_.size());
  for (const Entry& e : added_) out.push_back(e.Content);
  return out;
}

std::string ReadHead(const std::string& path) {
  OpenedLog file = OpenForScan(path, path);
  int64_t limit = kHeadBytes;
  if (!file.Compressed()) limit = std::min(limit, CompleteLinesEnd(file.Fd.Get(), static_cast<int64_t>(file.Size)));
  std::unique_ptr<ByteSource> bytes = WholeFileSource(file);
  std::string head(static_cast<size_t>(limit), '\0');
  size_t have = 0;
  while (have < head.size()) {
    const size_t n = bytes->Read(head.data() + have, head.size() - have);
    if (n == 0) break;
    have += n;
  }
  head.resize(have);
  return head;
}

NewOnlyFile ScanNewOnly(FileScanner& scanner, const std::string& path, const std::string& name, const MatchTerms& terms,
                        RunLedger& ledger, const std::function<std::unique_ptr<ByteSource>(ByteSource&)>& watch,
                        std::function<bool()> cancelled) {
  using Verdict = NewLinesFilter::Verdict;
  NewOnlyFile out;
  out.Seen = ledger.Added();
  // Where the ledger notes the file: the same name however the folder was written.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
  const std::string where = ec ? path : full.string();
  auto mtimeNs = [](const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const auto seen = ledger.FindFile(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    if (seen && seen->LastPath == where && seen->Size == static_cast<int64_t>(st.st_size) &&
        seen->MtimeNs == mtimeNs(st)) {
      out.Verdict = Verdict::AlreadyCounted;
      return out;
    }
  }
  OpenedLog file = OpenForScan(path, name);
  if (::fstat(file.Fd.Get(), &st) != 0) ThrowInOutError(errno);
  std::optional<int64_t> limit;
  if (!file.Compressed()) limit = CompleteLinesEnd(file.Fd.Get(), static_cast<int64_t>(st.st_size));
  std::unique_ptr<ByteSource> whole = WholeFileSource(file, watch);
  WatchedSource watched(*whole, std::move(cancelled));
  NewLinesFilter filter(watched, ledger, limit);
  out.Result = ScanNewBytes(scanner, filter, terms);
  out.Verdict = filter.Result();
  out.Head = filter.HeadDigest();
  out.HeadLength = static_cast<int64_t>(filter.Head().size());
  out.Prefixes = filter.HeadPrefixes();
  auto place = [&](CountedContent c) {
    c.LastPath = where;
    c.Device = static_cast<uint64_t>(st.st_dev);
    c.Inode = static_cast<uint64_t>(st.st_ino);
    c.Size = static_cast<int64_t>(st.st_size);
    c.MtimeNs = mtimeNs(st);
    return c;
  };
  if (auto counted = filter.Counted(out.Result.Hits, out.Result.HighDate)) {
    out.Entry = place(*counted);
    out.Advanced = true;
  } else if (auto same = filter.Unchanged()) {
    const CountedContent now = place(*same);
    if (now.LastPath != same->LastPath || now.Device != same->Device || now.Inode != same->Inode ||
        now.Size != same->Size || now.MtimeNs != same->MtimeNs)
      out.Entry = now;
  }
  return out;
}

}  // namespace tv
