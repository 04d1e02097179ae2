#include "counting/Records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "counting/FileOpen.h"
#include "counting/RecordBytes.h"

namespace tv {

size_t MemorySource::Read(char* buffer, size_t capacity) {
  const size_t n = std::min({capacity, most_, bytes_.size() - pos_});
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t FdSource::Read(char* buffer, size_t capacity) {
  while (true) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) ThrowInOutError(errno);
  }
}

void FdSource::AdviseSequential() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

RecordReader::RecordReader(ByteSource& source, size_t blockSize) : source_(source), block_(blockSize ? blockSize : 1) {}

bool RecordReader::Fill() {
  if (pos_ < end_) return true;
  if (eof_) return false;
  pos_ = 0;
  end_ = source_.Read(block_.data(), block_.size());
  if (end_ == 0) eof_ = true;
  return end_ != 0;
}

int RecordReader::Peek() {
  if (!Fill()) return -1;
  return static_cast<unsigned char>(block_[pos_]);
}

bool RecordReader::Next(std::string& record) {
  record.clear();
  if (done_) return false;
  const int first = Peek();
  if (first < 0) return false;
  if (first == kEndOfFileByte) {
    done_ = true;
    return false;
  }
  while (Fill()) {
    // Copy the plain run up to the next LF, CR or byte 26.
    const char* p = block_.data() + pos_;
    const char* e = block_.data() + end_;
    const char* q = p;
    while (q < e && *q != '\n' && *q != '\r' && *q != kEndOfFileByte) ++q;
    record.append(p, size_t(q - p));
    pos_ += size_t(q - p);
    if (q == e) continue;
    const char c = *q;
    ++pos_;
    if (c == '\n') return true;
    if (c == '\r') {
      if (Peek() == '\n') {
        ++pos_;
        return true;
      }
      continue;  // a lone CR is dropped
    }
    // Byte 26 inside a record: the record ends here and the rest of the line is
    // skipped; a second byte 26 before its line end ends the file.
    while (Fill()) {
      const char s = block_[pos_++];
      if (s == '\n') return true;
      if (s == kEndOfFileByte) {
        done_ = true;
        return true;
      }
    }
    return true;
  }
  return true;  // a last line without a line end
}

size_t TextEndWatch::Take(const char* p, size_t n) {
  if (ended_ || n == 0) return 0;
  if (!std::memchr(p, kEndOfFileByte, n)) {
    if (line26_ && std::memchr(p, '\n', n)) line26_ = 0;
    atLineStart_ = p[n - 1] == '\n';
    return n;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '\n') {
      atLineStart_ = true;
      line26_ = 0;
      continue;
    }
    if (c == kEndOfFileByte && (atLineStart_ || ++line26_ == 2)) {
      ended_ = true;
      return i + 1;
    }
    atLineStart_ = false;
  }
  return n;
}

}  // namespace tv
