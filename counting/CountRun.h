// The count run behind "Count hits": lists the files, scans each, reports the
// result lines and offers the new saved values. It reaches its caller only
// through CountHost, so the window and the command line run the same code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "counting/NewLines.h"
#include "counting/Scanner.h"
#include "platform/DateText.h"

namespace tv {

// Bytes read of all listed files, and of the earliest file not yet done when
// that one is read in pieces by several workers (else FileTotal is 0).
struct RunProgress {
  uint64_t Done = 0, Total = 0;
  uint64_t FileDone = 0, FileTotal = 0;
};

// The run reports progress at most this often: a status line that visibly
// moves, at a cost no count notices.
constexpr std::chrono::milliseconds kProgressInterval{50};

class CountHost {
 public:
  virtual ~CountHost() = default;
  // The four texts, read when the run needs them.
  virtual std::string Match1Text() = 0;
  virtual std::string Match2Text() = 0;
  virtual std::string MaskText() = 0;
  virtual std::string FolderText() = 0;
  virtual DateValue SavedDate() = 0;
  virtual int64_t SavedCount() = 0;

  virtual void BusyCursor(bool on) = 0;
  virtual void ClearResults() = 0;
  virtual void AddResultLine(const std::string& line) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void RepaintResults() = 0;
  virtual bool Confirm(const std::string& question) = 0;
  // Yes to "Save new values?": the host adds the run's hits to the saved count
  // and moves the saved date forward to highDate (0 when no hit had a date).
  // `counted`: what a new-only run learnt, for the ledger (empty otherwise).
  virtual void SaveRunResult(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted) = 0;
  // Once this flag is set (from any thread, also a signal handler), the run
  // ends within a fraction of a second: the lines of the files already done
  // stay, "Count stopped" is added, nothing is asked or saved.
  virtual const std::atomic<bool>* StopFlag() { return nullptr; }
  // Called by the run on its own thread now and then while it reads.
  virtual void ShowProgress(const RunProgress&) {}
  // Whether the run counts standard input as one log named "-" instead of the
  // files that the folder and mask select (neither is then used).
  virtual bool CountsStandardInput() { return false; }
  // The results once more as values, for a host that writes them in another
  // form than the lines: each file right after its line, in the lines' order,
  // then the total and the latest date among the hits (0 when none) after the
  // total line and before the question. Neither comes when no file matched.
  virtual void FileCounted(const std::string& /*name*/, int64_t /*hits*/) {}
  // The ledger for "Count only new lines"; nullptr counts every line.
  virtual CountedLookup* NewOnlyLedger() { return nullptr; }
  // False when NewOnlyLedger will give nullptr: the run may then start on
  // the first files while it lists the rest, since no ledger is opened.
  virtual bool MayCountOnlyNew() { return true; }
  virtual void TotalCounted(int64_t /*totalHits*/, DateValue /*highDate*/) {}
};

// The question a run with hits asks before it saves.
inline constexpr char kSaveQuestion[] = "Save new values?";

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

// Failures end the run and propagate; the open file is closed and the busy
// cursor turned off on the way out.
void RunCount(CountHost& host, const RunOptions& options);
// Every core.
void RunCount(CountHost& host);
// One file after the other with this scanner.
void RunCount(CountHost& host, FileScanner& scanner);

}  // namespace tv
