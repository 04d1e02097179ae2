// The buffer loop: reads each file block by block and hands the whole lines of
// a block to its FileScan, keeping an unfinished last line for the next block.
#include "counting/FastScanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "counting/FileScan.h"
#include "counting/Needle.h"

namespace tv {

namespace {

// One cache line: the vector loads from the start of the buffer split none.
// aligned_alloc wants the size rounded up to it.
constexpr size_t kBufferAlignment = 64;

void FreeAligned(char* p) { std::free(p); }

char* AllocAligned(size_t size) {
  void* p = std::aligned_alloc(kBufferAlignment, (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

FastScanner::FastScanner(size_t blockSize, const scan::Kernels& kernels)
    : blockSize_(std::max<size_t>(blockSize, 1)),
      kernels_(kernels),
      buffer_(AllocAligned(blockSize_ + scan::kReadPastEnd), FreeAligned) {
  // Defined bytes throughout: the kernels read past the data they are given,
  // and a memory checker would flag those reads on fresh memory.
  std::memset(buffer_.get(), 0, blockSize_ + scan::kReadPastEnd);
}

FastScanner::~FastScanner() = default;

ScanResult FastScanner::Scan(ByteSource& source, const MatchTerms& terms) {
  if (!scan::CanBeInRecord(terms.Term1) || !scan::CanBeInRecord(terms.Term2))
    return PlainScanner(blockSize_).Scan(source, terms);
  return ReportingDamage(source, [&] { return ScanBlocks(source, terms); });
}

ScanResult FastScanner::ScanBlocks(ByteSource& source, const MatchTerms& terms) {
  scan::FileScan scan(kernels_, terms);
  char* const buf = buffer_.get();
  size_t kept = 0;       // bytes of an unfinished line, moved to the front of buf
  bool inLong = false;   // a line longer than the buffer is being fed to the slow path
  bool advised = false;  // the source was told it is read front to back
  while (true) {
    const size_t got = source.Read(buf + kept, blockSize_ - kept);
    // Only a file that fills the buffer is worth the extra call for read-ahead.
    if (!advised && got == blockSize_ - kept) {
      source.AdviseSequential();
      advised = true;
    }
    if (got == 0) {
      if (inLong) {
        scan.EndLong();
      } else if (kept) {
        buf[kept] = 0;  // so that a CR last in the file reads as a lone CR
        scan.Region(buf, buf + kept);
      }
      return scan.Result;
    }
    char* const end = buf + kept + got;
    char* p = buf;  // start of the bytes not yet handed to the scan
    kept = 0;
    if (inLong) {
      char* lf = static_cast<char*>(std::memchr(buf, '\n', size_t(end - buf)));
      scan.FeedLong(buf, size_t((lf ? lf : end) - buf));
      if (!lf && !scan.LongEndsFile()) continue;
      inLong = false;
      if (!scan.EndLong()) return scan.Result;
      p = lf + 1;
    }
    char* last = static_cast<char*>(::memrchr(p, '\n', size_t(end - p)));
    char* tail = last ? last + 1 : p;
    if (last && !scan.Region(p, tail)) return scan.Result;
    kept = size_t(end - tail);
    if (kept == blockSize_) {
      // One line fills the whole buffer: it goes to the slow path in pieces.
      scan.BeginLong();
      scan.FeedLong(buf, blockSize_);
      if (scan.LongEndsFile()) {
        scan.EndLong();
        return scan.Result;
      }
      inLong = true;
      kept = 0;
    } else if (kept && tail != buf) {
      std::memmove(buf, tail, kept);
    }
  }
}

// Defined here, beside the scanner they make, so that Scanner.cpp needs
// nothing of FastScanner.h.
std::unique_ptr<FileScanner> MakeDefaultScanner() { return std::make_unique<FastScanner>(); }

std::unique_ptr<FileScanner> MakeWorkerScanner() { return std::make_unique<FastScanner>(FastScanner::kWorkerBlock); }

}  // namespace tv
