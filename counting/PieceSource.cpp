#include "counting/PieceSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tv {

OpenedLog OpenForScan(const std::string& path, const std::string& name) {
  OpenedLog f;
  struct stat& st = f.Status;
  f.Fd = OpenLogFile(path, &st);
  f.Name = name;
  f.Size = uint64_t(st.st_size);
  f.Format = SniffFile(f.Fd.Get());
  return f;
}

namespace {

// A source made of layers, each reading the one below: the file, its watch,
// the decoder. The top one answers.
class LayeredSource : public ByteSource {
 public:
  std::vector<std::unique_ptr<ByteSource>> Layers;  // bottom first; never empty when read
  size_t Read(char* buffer, size_t capacity) override { return Layers.back()->Read(buffer, capacity); }
  void AdviseSequential() override { Layers.back()->AdviseSequential(); }
  void ThrowIfDamaged(const std::function<void()>& beforeRead) override { Layers.back()->ThrowIfDamaged(beforeRead); }
};

}  // namespace

std::unique_ptr<ByteSource> WholeFileSource(OpenedLog& file, const InputWatch& watch) {
  auto layers = std::make_unique<LayeredSource>();
  layers->Layers.push_back(std::make_unique<FdSource>(file.Fd.Get()));
  if (watch) layers->Layers.push_back(watch(*layers->Layers.back()));
  if (file.Compressed())
    layers->Layers.push_back(
        MakeDecodingSource(file.Format, std::make_unique<PassSource>(*layers->Layers.back()), file.Name));
  return layers;
}

bool MaySplitIntoPieces(const OpenedLog& file, uint64_t pieceSize) {
  return !file.Compressed() && pieceSize > 0 && file.Size / 2 > pieceSize;
}

uint64_t PieceStart(int fd, uint64_t from, uint64_t to) {
  if (from == 0) return 0;
  // A line starts at `from` when the byte before it is a line feed; look from
  // there, in growing steps, as far as byte to - 2.
  std::vector<char> probe(size_t(4096));
  for (uint64_t at = from - 1; at + 1 < to;) {
    const size_t want = size_t(std::min<uint64_t>(probe.size(), to - 1 - at));
    const size_t n = ReadAt(fd, probe.data(), want, at);
    if (n == 0) return to;
    if (const void* lf = std::memchr(probe.data(), '\n', n))
      return at + uint64_t(static_cast<const char*>(lf) - probe.data()) + 1;
    at += n;
    if (probe.size() < (size_t(1) << 20)) probe.resize(probe.size() * 2);
  }
  return to;
}

size_t PieceSource::Read(char* buffer, size_t capacity) {
  if (done_ || capacity == 0) return 0;
  size_t n = ReadAt(fd_, buffer, capacity, pos_);
  if (n == 0) {
    done_ = true;
    return 0;
  }
  // The piece ends after the first line feed at or after byte to - 1.
  if (!toEnd_ && pos_ + n >= to_) {
    const uint64_t from = std::max(pos_, to_ - 1);
    const size_t skip = size_t(from - pos_);
    if (const void* lf = std::memchr(buffer + skip, '\n', n - skip)) {
      n = size_t(static_cast<const char*>(lf) - buffer) + 1;
      done_ = true;
    }
  }
  pos_ += n;
  text_.Take(buffer, n);
  return n;
}

size_t WatchedSource::Read(char* buffer, size_t capacity) {
  if (cancelled_ && cancelled_()) throw ScanCancelled{};
  const size_t n = inner_.Read(buffer, capacity);
  if (read_) read_->fetch_add(n, std::memory_order_relaxed);
  if (fileRead_) fileRead_->fetch_add(n, std::memory_order_relaxed);
  return n;
}

void WatchedSource::ThrowIfDamaged(const std::function<void()>& beforeRead) {
  if (!cancelled_) return inner_.ThrowIfDamaged(beforeRead);
  inner_.ThrowIfDamaged([this, &beforeRead] {
    if (beforeRead) beforeRead();
    if (cancelled_()) throw ScanCancelled{};
  });
}

}  // namespace tv
