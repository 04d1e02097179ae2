// Reading a file as records (lines). Hand-written, because no library splits
// lines our way: LF or CR LF ends a line, a lone CR is dropped, byte 26 ends
// the record and, first in a record, the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv {

// Where the bytes of one file come from; Read returns 0 at the end and throws
// FileError when the file cannot be read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t Read(char* buffer, size_t capacity) = 0;
  // The bytes will be read once, front to back.
  virtual void AdviseSequential() {}
  // Only after a failure met in the bytes read so far, with no read after it:
  // throws FileError when those bytes turn out to be damaged, as a decoder
  // finds by decoding on to the check that covers them (discarding what it
  // decodes); returns when they are sound, and the failure stands. Nothing is
  // looked at before it is called. `beforeRead`, when set, is called before
  // each further read and may throw to give up.
  virtual void ThrowIfDamaged(const std::function<void()>& beforeRead) { (void)beforeRead; }
};

// Bytes in memory, handed out at most `most` at a time, as a pipe or a file
// still being written may do.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, size_t most = SIZE_MAX) : bytes_(std::move(bytes)), most_(most) {}
  size_t Read(char* buffer, size_t capacity) override;

 private:
  std::string bytes_;
  size_t most_;
  size_t pos_ = 0;
};

// Reads an open descriptor; the caller keeps and closes it.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  size_t Read(char* buffer, size_t capacity) override;
  void AdviseSequential() override;

 private:
  int fd_;
};

// Follows a file's bytes from a line start for the byte 26 that ends its text:
// one first in a line, or the second on a line, as the record reader ends it.
class TextEndWatch {
 public:
  // How many of the n bytes belong to the text: all of them, or those up to
  // and including the byte 26 that ends it; 0 once it has ended.
  size_t Take(const char* p, size_t n);
  bool Ended() const { return ended_; }

 private:
  bool atLineStart_ = true;
  int line26_ = 0;  // bytes 26 on the current line so far
  bool ended_ = false;
};

class RecordReader {
 public:
  explicit RecordReader(ByteSource& source, size_t blockSize = size_t(1) << 16);
  // The next record without its line end; false when the file has no more.
  bool Next(std::string& record);

 private:
  bool Fill();  // false at the end of the source
  int Peek();   // next byte or -1 at the end, without taking it
  ByteSource& source_;
  std::vector<char> block_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;   // the source is exhausted
  bool done_ = false;  // a byte 26 ended the file
};

}  // namespace tv
