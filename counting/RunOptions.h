// What a count run and its workers share: how the files are read, how far the
// run has got, and how a stop ends the reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "counting/Scanner.h"

namespace tv {

class RunLedger;

// Bytes read of all listed files, and of the earliest file not yet done when
// that one is read in pieces by several workers (else FileTotal is 0).
struct RunProgress {
  uint64_t Done = 0, Total = 0;
  uint64_t FileDone = 0, FileTotal = 0;
};

// The run reports progress at most this often: a status line that visibly
// moves, at a cost no count notices.
constexpr std::chrono::milliseconds kProgressInterval{50};

// Thrown by a source once its bytes are no longer wanted (a stopped run, or an
// earlier failure or end of the file); not a failure of the file. Deliberately
// no std::exception, so that nothing reports it as one.
struct ScanCancelled {};

struct RunOptions {
  // Workers reading files at the same time; 0 for every core, 1 for one file
  // after the other on the calling thread.
  unsigned Jobs = 0;
  // Plain files larger than two pieces are read as pieces of this size (at least;
  // more for very large files) by several workers at once.
  uint64_t PieceSize = uint64_t(4) << 20;
  // One scanner per worker; empty for the default scanner.
  std::function<std::unique_ptr<FileScanner>()> MakeScanner;
  // Set by the run itself in new-only mode.
  RunLedger* NewOnly = nullptr;
};

// A scanner for one worker of a run with these options: MakeScanner's, else
// the default one.
std::unique_ptr<FileScanner> MakeRunScanner(const RunOptions& options);

}  // namespace tv
