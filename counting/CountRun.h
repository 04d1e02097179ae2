// The count run behind "Count hits": lists the files, scans each and reports
// a result line per file and the total. It takes one request, tells its caller
// what happens only through RunEvents, and gives back an outcome; asking
// whether to save, and saving, are left to the caller. So the window and the
// command line run the same code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting/CountedContent.h"
#include "counting/DayHits.h"
#include "counting/HitRules.h"
#include "counting/RunOptions.h"
#include "counting/Visitors.h"
#include "platform/DateText.h"

namespace tv {

// Bytes [Start, End) of a file; End unset: to the end of the file.
struct ByteRange {
  uint64_t Start = 0;
  std::optional<uint64_t> End;
};

struct RunRequest {
  // The two match texts, as typed: the run folds and trims them.
  std::string Match1, Match2;
  // The folder text and the mask text, appended as given.
  std::string Folder, Mask;
  // Counts standard input as one log named "-"; folder and mask are not used.
  bool StandardInput = false;
  // The files to count, Folder + each name, in this order, each shown as its
  // name; the mask is not used. Empty: the folder is listed with the mask.
  std::vector<std::string> Files;
  // Counts only the lines that start in these bytes of the one file of Files,
  // a plain one, as the piece of a run that reads it in pieces would (a line
  // starts at byte 0 or just after a line feed); on the calling thread.
  std::optional<ByteRange> Piece;
  // Counts only the hits of these days (no undated one); unset: every hit.
  std::optional<DayRange> Days;
  // Which hits count as downloads; none on by default.
  HitRules Rules;
  // With Rules.OnceADay: opens the visitors counted and saved before, once the
  // run is set up, on the run's thread; a throw ends the run with that
  // failure. Empty: no visitor was saved.
  std::function<std::unique_ptr<SavedVisitors>()> OpenVisitors;
  RunOptions Options;
  // "Count only new lines": opens what the run looks each file up in, once
  // the whole folder is listed (so that files a ledger makes beside itself are
  // never listed by chance). Empty: every line is counted. Called on the run's
  // thread; a throw ends the run with that failure.
  std::function<std::unique_ptr<CountedLookup>()> OpenCounted;
  // Once set (from any thread, also a signal handler), the run ends within a
  // fraction of a second: the lines of the files already done stay and
  // "Count stopped" is added.
  const std::atomic<bool>* Stop = nullptr;
};

struct FileHits {
  std::string Name;
  int64_t Hits = 0;
};

struct RunOutcome {
  // False when no file matched: the one result line says so.
  bool FilesFound = false;
  // Stopped on request: the lines so far and "Count stopped" are all there is.
  bool Stopped = false;
  std::vector<FileHits> Files;  // in the order of the lines
  // 64-bit: a 32-bit total turns negative past 2,147,483,647 hits.
  int64_t TotalHits = 0;
  DateValue HighDate = 0;  // latest date among the hits; 0 when none had one
  DayHits Days;            // the hits per day, the undated apart; they add up to TotalHits
  // The rules the run counted by, and the hits each left out.
  HitRules Rules;
  LeftOut Left;
  // With Rules.OnceADay: each visitor of a day this run counted, which no
  // saved run had counted, ordered; the save keeps them with its values.
  std::vector<VisitorKey> NewVisitors;
  // New-only runs: the files with nothing new, what the ledger is to learn,
  // and the ledger generation the files were looked up in.
  size_t Skipped = 0;
  CountedFiles Counted;
  std::optional<int64_t> CountedAgainst;

  // With RunRequest::Piece: whether a byte 26 in the piece's lines ends the
  // file, so that a reader from its start would read no later piece.
  std::optional<bool> PieceEndsFile;

  // A completed run with hits offers its values for saving.
  bool OffersSave() const { return FilesFound && !Stopped && TotalHits > 0; }
};

// What the caller hears while the run goes on, on the run's thread, in order.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // The run is set up and its results begin: earlier ones are out of date. A
  // run that fails before (an invalid mask) leaves them.
  virtual void Begun() {}
  virtual void ResultLine(const std::string& line) = 0;
  // "Status: Checking " and the earliest file not yet done.
  virtual void Status(const std::string& text) = 0;
  // Now and then while the files are read.
  virtual void Progress(const RunProgress&) {}
  // Each file's hits, right after its line.
  virtual void FileCounted(const std::string& /*name*/, int64_t /*hits*/) {}
  // A run that read every file: its outcome, as RunCount will return it, while
  // the run still lets its workers go. A caller on another thread can take it
  // up at once rather than wait for them.
  virtual void Counted(const RunOutcome& /*outcome*/) {}
};

// The question a run with hits asks before it saves.
inline constexpr char kSaveQuestion[] = "Save new values?";

// Reports an outcome counted elsewhere (the merged runs of several machines)
// through `events` exactly as RunCount reports its own, and returns it:
// Files, TotalHits and Rules with Left are what the lines show; FilesFound is
// set from Files. request.Mask and Folder name the folder of a run that found
// no file.
RunOutcome ReportOutcome(const RunRequest& request, RunOutcome outcome, RunEvents& events);

// Failures end the run and propagate; the result lines already reported stay.
RunOutcome RunCount(const RunRequest& request, RunEvents& events);
// One file after the other with this scanner, on the calling thread.
RunOutcome RunCount(const RunRequest& request, RunEvents& events, FileScanner& scanner);

}  // namespace tv
