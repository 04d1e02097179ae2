// The files of a count run scanned by a pool of workers, with large files split
// into pieces at line feeds; the results come back in list order on the
// calling thread, exactly as a sequential scan gives them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "counting/LogFiles.h"
#include "counting/NewLines.h"
#include "counting/RunOptions.h"
#include "counting/Scanner.h"

namespace tv {

// What the calling thread hears, in this order per file: Checking(i) once file
// i is the earliest not yet done, then Done(i, result); Progress now and then
// while it waits. All three may throw to end the scan.
class ScanEvents {
 public:
  virtual ~ScanEvents() = default;
  virtual void Checking(size_t index) = 0;
  // `fresh`: what a new-only run learnt of the file, else nullptr. The result
  // is the caller's to change or take from.
  virtual void Done(size_t index, ScanResult& result, NewOnlyFile* fresh) = 0;
  virtual void Progress(const RunProgress& progress) = 0;
};

// Starts `jobs` workers and one more thread, all alive at once, that each make
// and free a worker's scanner and some room, for a long-lived process to call
// once while it is idle: the first parallel run then finds the memory its
// threads take (a heap of their own each) already there instead of asking the
// system for it. Never throws.
void WarmWorkers(unsigned jobs);

// Scans dir + each name with options.Jobs workers (at least 2), starting on
// the first names while the folder is still being listed. With
// options.NewOnly each file is read whole by one worker through ScanNewOnly,
// and a file that a copy counted earlier in the run could have decided
// otherwise is counted again in list order.
class ParallelScan {
 public:
  // Starts the workers; throws when no scanner can be made. `names` (empty,
  // or the names listed so far) is appended to by Add, and with the other
  // arguments must outlive the scan.
  ParallelScan(const std::string& dir, FileList& names, const MatchTerms& terms, const RunOptions& options,
               const std::atomic<bool>* stop);
  // Tells the workers to quit and waits for them.
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  // The next listed name; it joins `names` at once or with the next few.
  void Add(std::string&& name);
  // Every name is added: `names` is complete from here on.
  void ListingDone();
  // After ListingDone, on the same thread: the events of every file in list
  // order. Throws the failure of the earliest failing file after Done for
  // every file before it, and ScanCancelled once `stop` is set; work on later
  // files is abandoned.
  void Report(ScanEvents& events);

 private:
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

}  // namespace tv
