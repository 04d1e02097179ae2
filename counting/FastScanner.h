// The count run's default scanner: searches whole blocks for the first term
// instead of reading line by line, and gives exactly the plain scanner's hits,
// dates and errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "counting/ScanKernels.h"
#include "counting/Scanner.h"

namespace tv {

class FastScanner : public FileScanner {
 public:
  // 512 KiB: a read call costs little beside the scan of what it brings, a
  // line rarely outgrows the buffer (the slower long-line path), and the one
  // buffer a count run holds stays small.
  static constexpr size_t kDefaultBlock = size_t(1) << 19;
  // 64 KiB for one of many workers reading at once (MakeWorkerScanner).
  static constexpr size_t kWorkerBlock = size_t(1) << 16;
  // One buffer of blockSize bytes serves every file this scanner reads.
  explicit FastScanner(size_t blockSize = kDefaultBlock, const scan::Kernels& kernels = scan::BestKernels());
  ~FastScanner() override;
  ScanResult Scan(ByteSource& source, const MatchTerms& terms) override;

 private:
  ScanResult ScanBlocks(ByteSource& source, const MatchTerms& terms);

  size_t blockSize_;              // at least 1: the bytes of the file the buffer holds at once
  const scan::Kernels& kernels_;  // the search loops every file is scanned with
  // blockSize_ + scan::kReadPastEnd bytes, 64-byte aligned, every byte defined
  // (the kernels read past the data they are given).
  std::unique_ptr<char[], void (*)(char*)> buffer_;
};

}  // namespace tv
