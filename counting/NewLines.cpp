#include "counting/NewLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
      const ssize_t n =
          ::pread(fd, block.data() + got, want - got, static_cast<off_t>(start) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowInOutError(errno);
      if (n == 0) return CompleteLinesEnd(fd, start + static_cast<int64_t>(got));  // it shrank
      got += static_cast<size_t>(n);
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
  const Digest whole = Sha256Of(head_);
  known_ = ledger_.Find(whole, headLength);
  // A shorter copy or an older snapshot of a content counted further: its
  // whole head is a prefix of that content's.
  if (!known_) known_ = ledger_.FindByPrefix(whole, headLength);
  if (!known_) {
    // A content counted while it was shorter than a whole head: the longest
    // such head that this one begins with.
    std::vector<int64_t> lengths = ledger_.ShortHeadLengths();
    for (auto l = lengths.rbegin(); l != lengths.rend() && !known_; ++l)
      if (*l > 0 && *l < headLength)
        known_ = ledger_.Find(Sha256Of(std::string_view(head_).substr(0, static_cast<size_t>(*l))), *l);
  }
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
}

size_t NewLinesFilter::Read(char* buffer, size_t capacity) {
  if (!started_) Start();
  if (ended_ || capacity == 0) return 0;
  if (headHandedOut_ < head_.size()) {
    const size_t n = std::min(capacity, head_.size() - headHandedOut_);
    std::memcpy(buffer, head_.data() + headHandedOut_, n);
    headHandedOut_ += n;
    return n;
  }
  const size_t n = ReadInner(buffer, capacity);
  if (n == 0) ended_ = true;
  return n;
}

NewLinesFilter::Verdict NewLinesFilter::Result() const {
  if (verdict_ == Verdict::Grown && position_ == known_->Offset) return Verdict::AlreadyCounted;
  return verdict_;
}

std::optional<CountedContent> NewLinesFilter::Unchanged() const {
  if (verdict_ == Verdict::Grown && position_ == known_->Offset) return known_;
  return std::nullopt;
}

std::optional<CountedContent> NewLinesFilter::Counted(int64_t newHits, DateValue newHighDate) const {
  const Verdict v = Result();
  if (v == Verdict::AlreadyCounted || v == Verdict::Changed || position_ == 0) return std::nullopt;
  CountedContent c;
  c.HeadLength = static_cast<int64_t>(head_.size());
  Sha256 running;
  size_t from = 0;
  for (size_t lf = head_.find('\n'); lf != std::string::npos && lf + 1 < head_.size(); lf = head_.find('\n', lf + 1)) {
    running.Add(head_.data() + from, lf + 1 - from);
    from = lf + 1;
    c.Prefixes.emplace_back(static_cast<int64_t>(from), Sha256(running).Finish());
  }
  running.Add(head_.data() + from, head_.size() - from);
  c.Head = running.Finish();
  c.Offset = position_;
  c.TailLength = std::min<int64_t>(position_, kTailBytes);
  c.Tail = Sha256Of(std::string_view(last_).substr(last_.size() - static_cast<size_t>(c.TailLength)));
  c.Hits = (known_ ? known_->Hits : 0) + newHits;
  c.HighDate = std::max(known_ ? known_->HighDate : 0, newHighDate);
  return c;
}

}  // namespace tv

namespace tv {

std::optional<CountedContent> RunLedger::PendingLocked(const Digest& head, int64_t headLength) const {
  for (auto a = added_.rbegin(); a != added_.rend(); ++a)
    if (a->Content.HeadLength == headLength && a->Content.Head == head) return a->Content;
  return std::nullopt;
}

std::optional<CountedContent> RunLedger::Find(const Digest& head, int64_t headLength) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (auto c = PendingLocked(head, headLength)) return c;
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
  for (const Added_& a : added_)
    for (const auto& [l, d] : a.Content.Prefixes)
      if (l == length && d == prefix && (!best || a.Content.Offset > best->Offset)) best = a.Content;
  return best;
}

std::vector<int64_t> RunLedger::ShortHeadLengths() {
  std::vector<int64_t> out;
  {
    std::lock_guard<std::mutex> lock(savedM_);
    out = saved_.ShortHeadLengths();
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const Added_& a : added_)
      if (a.Content.HeadLength < kHeadBytes) out.push_back(a.Content.HeadLength);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<CountedContent> RunLedger::FindFile(uint64_t device, uint64_t inode) {
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto a = added_.rbegin(); a != added_.rend(); ++a)
      if (a->Content.Device == device && a->Content.Inode == inode) return a->Content;
  }
  std::lock_guard<std::mutex> lock(savedM_);
  return saved_.FindFile(device, inode);
}

void RunLedger::Add(const CountedContent& content, bool advanced) {
  std::lock_guard<std::mutex> lock(m_);
  added_.push_back({content, advanced});
}

size_t RunLedger::Added() const {
  std::lock_guard<std::mutex> lock(m_);
  return added_.size();
}

bool RunLedger::AdvancedSinceMatches(size_t since, const std::string& head) const {
  std::lock_guard<std::mutex> lock(m_);
  const Digest whole = Sha256Of(head);
  const auto length = static_cast<int64_t>(head.size());
  for (size_t i = since; i < added_.size(); ++i) {
    const CountedContent& c = added_[i].Content;
    if (!added_[i].Advanced) continue;
    if (c.HeadLength <= length &&
        Sha256Of(std::string_view(head).substr(0, static_cast<size_t>(c.HeadLength))) == c.Head)
      return true;
    for (const auto& [l, d] : c.Prefixes)
      if (l == length && d == whole) return true;
  }
  return false;
}

std::vector<CountedContent> RunLedger::Updates() const {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<CountedContent> out;
  for (const Added_& a : added_) out.push_back(a.Content);
  return out;
}

std::string ReadHead(const std::string& path) {
  OpenedLog file = OpenForScan(path, path);
  int64_t limit = kHeadBytes;
  if (!file.Compressed) limit = std::min(limit, CompleteLinesEnd(file.Fd.Get(), static_cast<int64_t>(file.Size)));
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
                        RunLedger& ledger, const std::function<std::unique_ptr<ByteSource>(ByteSource&)>& watch) {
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
  if (!file.Compressed) limit = CompleteLinesEnd(file.Fd.Get(), static_cast<int64_t>(st.st_size));
  std::unique_ptr<ByteSource> whole = WholeFileSource(file);
  std::unique_ptr<ByteSource> watched = watch(*whole);
  NewLinesFilter filter(*watched, ledger, limit);
  out.Result = scanner.Scan(filter, terms);
  out.Verdict = filter.Result();
  out.Head = filter.Head();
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
