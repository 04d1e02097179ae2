// Byte sources for a count run that reads with several workers: a listed file
// as opened for scanning, the one decision whether it may be split, pieces of
// a file that begin just after a line feed, and a source that reports the bytes
// it hands out and gives up when the run no longer needs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "counting/Decoders.h"
#include "counting/FileOpen.h"
#include "counting/Records.h"
#include "counting/RunOptions.h"

namespace tv {

// A listed file, open for scanning.
struct OpenedLog {
  UniqueFd Fd;
  uint64_t Size = 0;                       // at the time it was opened
  Compression Format = Compression::None;  // by the file's first bytes
  std::string Name;                        // as the result lines show it, for decoding errors
  struct stat Status {};                   // as it was opened
  // A compressed file can only be decoded front to back, by one reader.
  bool Compressed() const { return Format != Compression::None; }
};

// Throws FileError as OpenLogFile does.
OpenedLog OpenForScan(const std::string& path, const std::string& name);

// Wraps a file's own bytes, e.g. to count them for the progress.
using InputWatch = std::function<std::unique_ptr<ByteSource>(ByteSource&)>;

// The source that reads the whole file front to back, decoded when it is
// compressed. `watch`, when given, wraps the bytes read from the file before
// they are decoded, so that progress measures the file's own size. It reads
// through file.Fd, so the file must outlive it.
std::unique_ptr<ByteSource> WholeFileSource(OpenedLog& file, const InputWatch& watch = {});

// Whether the file may be scanned as pieces by several workers: only a plain
// file, read at offsets, and only when it holds more than two pieces.
bool MaySplitIntoPieces(const OpenedLog& file, uint64_t pieceSize);

// The start of the piece that owns the lines beginning in [from, to): the first
// line start at or after `from`, or `to` when no line starts in the range or
// the file ends first. Throws FileError when the file cannot be read.
uint64_t PieceStart(int fd, uint64_t from, uint64_t to);

// The lines from `start` (a line start) on, up to and including the line that
// holds byte `to - 1`; with `toEnd` all the way to the end of the file as it is
// found, as a sequential read would. Also tells whether one of its lines ends
// the file: a byte 26 first in a line, or a second byte 26 on a line.
class PieceSource : public ByteSource {
 public:
  PieceSource(int fd, uint64_t start, uint64_t to, bool toEnd) : fd_(fd), pos_(start), to_(to), toEnd_(toEnd) {}
  size_t Read(char* buffer, size_t capacity) override;
  bool EndsFile() const { return text_.Ended(); }

 private:
  int fd_;
  uint64_t pos_, to_;
  bool toEnd_, done_ = false;
  TextEndWatch text_;
};

// Hands out the bytes of another source as they are.
class PassSource : public ByteSource {
 public:
  explicit PassSource(ByteSource& inner) : inner_(inner) {}
  size_t Read(char* buffer, size_t capacity) override { return inner_.Read(buffer, capacity); }
  void AdviseSequential() override { inner_.AdviseSequential(); }
  void ThrowIfDamaged(const std::function<void()>& beforeRead) override { inner_.ThrowIfDamaged(beforeRead); }

 private:
  ByteSource& inner_;
};

// Passes another source's bytes on, adds their number to `read` (and to
// `fileRead` when given), and throws ScanCancelled before a read once
// `cancelled` says so, also before each read of a check after a failure.
class WatchedSource : public ByteSource {
 public:
  WatchedSource(ByteSource& inner, std::atomic<uint64_t>& read, std::atomic<uint64_t>* fileRead,
                std::function<bool()> cancelled)
      : inner_(inner), read_(&read), fileRead_(fileRead), cancelled_(std::move(cancelled)) {}
  // Counts nothing; only gives up once `cancelled` says so.
  WatchedSource(ByteSource& inner, std::function<bool()> cancelled)
      : inner_(inner), read_(nullptr), fileRead_(nullptr), cancelled_(std::move(cancelled)) {}
  size_t Read(char* buffer, size_t capacity) override;
  void AdviseSequential() override { inner_.AdviseSequential(); }
  void ThrowIfDamaged(const std::function<void()>& beforeRead) override;

 private:
  ByteSource& inner_;
  std::atomic<uint64_t>* read_;      // nullptr: not counted
  std::atomic<uint64_t>* fileRead_;  // nullptr: not counted
  std::function<bool()> cancelled_;  // empty: never cancelled
};

}  // namespace tv
