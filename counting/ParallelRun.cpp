#include "counting/ParallelRun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "counting/PieceSource.h"
#include "counting/WorkPool.h"

namespace tv {

namespace {

// A split file never has more pieces than this, so that the outcomes kept for
// it stay small whatever its size.
constexpr uint64_t kMaxPieces = 16384;
// A new-only run keeps each file's head until the file is reported; workers
// run at most this many files ahead of the report, so that memory stays small.
constexpr size_t kNewOnlyAhead = 2048;
// While it waits for a file, the reporting thread looks at the stop flag and
// the progress this often, so that a stop is seen within a blink.
constexpr std::chrono::milliseconds kReportPoll{20};
// Names reach the workers in batches of this many while the folder is listed:
// the lock is taken once a batch, and the first name goes at once.
constexpr size_t kListBatch = 16;

// One piece's scan. The other members hold once Finished is set; Error, when
// set, stands instead of Result.
struct PieceOutcome {
  bool Finished = false;
  bool EndsFile = false;  // a byte 26 in it ends the file
  ScanResult Result;
  std::exception_ptr Error;
};

// A file being scanned as pieces; the pieces are handed out in order and their
// outcomes folded in order, as a sequential reader would meet them.
struct SplitFile {
  OpenedLog File;
  uint64_t PieceSize = 0;
  size_t Pieces = 0;
  size_t NextPiece = 0;  // the next piece to hand out
  size_t Folded = 0;     // outcomes before this one are in Sum
  ScanResult Sum;
  std::vector<PieceOutcome> Outcomes;
  std::atomic<size_t> Needed{0};  // pieces at or after this one are not wanted
  std::atomic<uint64_t> Read{0};
};

// One listed file's outcome, under Engine::m_. Result (or Error, which stands
// instead of it) is final once Done is set, and only then.
struct FileSlot {
  bool Done = false;
  ScanResult Result;
  std::unique_ptr<NewOnlyFile> Fresh;  // new-only runs
  std::exception_ptr Error;
  std::shared_ptr<SplitFile> Split;  // while it is being scanned in pieces
};

// A worker's scanners, each made once the worker first has a file for it.
// Plain files are read in small blocks: with every core reading at once the
// memory bus is the limit, and a block that stays in the core's own cache
// spares it a round trip of every byte the kernel copies in. Compressed files
// get the scanner a run on one thread uses, so that where a decoder notices
// damage, which depends on what it is asked for, is the same.
class WorkerScanners {
 public:
  explicit WorkerScanners(const RunOptions& options) : options_(options) {}
  // Throw when the scanner cannot be made.
  FileScanner& Whole() {
    if (!whole_) whole_ = MakeRunScanner(options_);
    return *whole_;
  }
  // The one most of the run's files need.
  FileScanner& Plain() {
    if (!OwnPlain()) return Whole();
    if (!plain_) plain_ = MakeWorkerScanner();
    return *plain_;
  }
  bool HasPlain() const { return (OwnPlain() ? plain_ : whole_) != nullptr; }

 private:
  // A scanner given by the options serves every file.
  bool OwnPlain() const { return !options_.MakeScanner; }

  const RunOptions& options_;
  std::unique_ptr<FileScanner> whole_, plain_;
};

class Engine {
 public:
  Engine(const std::string& dir, FileList& names, const MatchTerms& terms, const RunOptions& options,
         const std::atomic<bool>* stop)
      : dir_(dir), names_(names), terms_(terms), options_(options), stop_(stop), slots_(names.size()) {}

  void Work(WorkerScanners& scanners);
  void Quit();
  // The listing thread's: Add appends a name to the list, ListingDone says
  // there are no more.
  void Add(std::string&& name);
  void ListingDone();
  // After ListingDone, on the same thread.
  void Report(ScanEvents& events);

 private:
  bool Unwanted(size_t index) const {
    return quit_.load(std::memory_order_relaxed) || index >= cancelFrom_.load(std::memory_order_relaxed);
  }
  // Called and returns with `lock` (on m_) held; scans without it.
  void ScanFile(WorkerScanners& scanners, size_t index, std::unique_lock<std::mutex>& lock);
  // Under m_: the earliest split file with a piece still wanted and not yet
  // handed out, after dropping those that have none; nullptr when none has.
  std::pair<size_t, std::shared_ptr<SplitFile>>* SplitWithPieceLocked();
  // Under m_: a new-only run's workers are as far ahead of the report as they
  // may go.
  bool HeldBackLocked() const {
    return options_.NewOnly && nextFile_ < slots_.size() && nextFile_ >= reported_ + kNewOnlyAhead;
  }
  // Under m_: the next listed file may be taken now.
  bool FileToTakeLocked() const { return nextFile_ < slots_.size() && !Unwanted(nextFile_) && !HeldBackLocked(); }
  // Under m_: a piece or a file a worker could take now.
  bool WorkLeftLocked() { return SplitWithPieceLocked() || FileToTakeLocked(); }
  // Hands the listed names not yet handed over to the workers.
  void HandOver();
  // Counts a file's own bytes into the run's progress.
  InputWatch CountRead() {
    return [this](ByteSource& bytes) { return std::make_unique<WatchedSource>(bytes, read_, nullptr, nullptr); };
  }
  void ScanPiece(FileScanner& scanner, size_t index, SplitFile& split, size_t piece);
  void FoldLocked(size_t index, SplitFile& split);
  void FinishLocked(size_t index, ScanResult&& result, std::exception_ptr error);

  const std::string& dir_;
  FileList& names_;  // grows under m_ while the folder is listed
  const MatchTerms& terms_;
  const RunOptions& options_;
  const std::atomic<bool>* stop_;

  std::mutex m_;
  std::condition_variable workCv_, doneCv_;
  std::deque<FileSlot> slots_;  // one per name; a deque, so that one in use stays put as it grows
  std::deque<std::pair<size_t, std::shared_ptr<SplitFile>>> splits_;  // with pieces still to hand out
  size_t nextFile_ = 0;
  unsigned opening_ = 0;                      // workers with a file just taken, which may yet be split
  bool listed_ = false;                       // every name is in names_ (under m_)
  std::vector<std::string> pending_;          // listed, not yet handed over (listing thread only)
  std::atomic<size_t> cancelFrom_{SIZE_MAX};  // files at or after this one are not wanted
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> read_{0};
  size_t reported_ = 0;                   // files reported so far (under m_)
  size_t awaited_ = 0;                    // the file the report waits for (under m_)
  std::unique_ptr<FileScanner> recount_;  // the reporting thread's own, made when needed
};

void Engine::Add(std::string&& name) {
  pending_.push_back(std::move(name));
  // names_ grows only on this thread, so it may be looked at without m_.
  if (pending_.size() >= kListBatch || names_.empty()) HandOver();
}

void Engine::HandOver() {
  {
    std::lock_guard<std::mutex> lock(m_);
    for (std::string& name : pending_) {
      names_.push_back(std::move(name));
      slots_.emplace_back();
    }
  }
  pending_.clear();
  workCv_.notify_all();
}

void Engine::ListingDone() {
  HandOver();
  {
    std::lock_guard<std::mutex> lock(m_);
    listed_ = true;
  }
  workCv_.notify_all();
}

void Engine::Quit() {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  workCv_.notify_all();
}

std::pair<size_t, std::shared_ptr<SplitFile>>* Engine::SplitWithPieceLocked() {
  while (!splits_.empty()) {
    auto& front = splits_.front();
    const SplitFile& split = *front.second;
    if (!Unwanted(front.first) && split.NextPiece < std::min(split.Pieces, split.Needed.load())) return &front;
    splits_.pop_front();
  }
  return nullptr;
}

void Engine::Work(WorkerScanners& scanners) {
  std::unique_lock<std::mutex> lock(m_);
  while (!quit_) {
    // A worker's scanner (and its buffer) is made once there is work for it,
    // so that a run over one file that cannot be split holds only one.
    if (!scanners.HasPlain() && WorkLeftLocked()) {
      lock.unlock();
      try {
        scanners.Plain();
      } catch (...) {
        return;  // the others do the work
      }
      lock.lock();
      continue;
    }
    if (auto* front = SplitWithPieceLocked()) {
      const size_t index = front->first;
      std::shared_ptr<SplitFile> split = front->second;
      const size_t piece = split->NextPiece++;
      lock.unlock();
      ScanPiece(scanners.Plain(), index, *split, piece);
      split.reset();
      lock.lock();
      continue;
    }
    if (FileToTakeLocked()) {
      const size_t index = nextFile_++;
      ++opening_;
      // One hold of the lock finishes a file and takes the next, so that many
      // small files keep the workers from queueing on it.
      ScanFile(scanners, index, lock);
      // A file just taken may have become pieces for the others; a new-only
      // run's never does, and its workers wait only for the report or the end.
      if (--opening_ == 0 && (!options_.NewOnly || (listed_ && nextFile_ >= slots_.size()))) workCv_.notify_all();
      continue;
    }
    if (listed_ && opening_ == 0 && !HeldBackLocked()) return;  // nothing left, and nothing more will come
    workCv_.wait(lock);
  }
}

void Engine::ScanFile(WorkerScanners& scanners, size_t index, std::unique_lock<std::mutex>& lock) {
  const std::string name = names_[index];  // the list may grow once the lock is let go
  lock.unlock();
  ScanResult result;
  std::unique_ptr<NewOnlyFile> fresh;
  try {
    if (options_.NewOnly) {
      fresh = std::make_unique<NewOnlyFile>(ScanNewOnly(
          [&](bool compressed) -> FileScanner& { return compressed ? scanners.Whole() : scanners.Plain(); },
          dir_ + name, name, terms_, *options_.NewOnly, CountRead(), [this, index] { return Unwanted(index); }));
      result = std::move(fresh->Result);
    } else {
      OpenedLog file = OpenForScan(dir_ + name, name);
      if (MaySplitIntoPieces(file, options_.PieceSize)) {
        auto split = std::make_shared<SplitFile>();
        split->PieceSize = std::max<uint64_t>(options_.PieceSize, (file.Size + kMaxPieces - 1) / kMaxPieces);
        split->Pieces = size_t((file.Size + split->PieceSize - 1) / split->PieceSize);
        split->File = std::move(file);
        split->Outcomes.resize(split->Pieces);
        split->Needed = split->Pieces;
        split->NextPiece = 1;
        lock.lock();
        // A failure to grow the list leaves the lock as the handlers below
        // expect it: not held.
        try {
          splits_.emplace_back(index, split);
        } catch (...) {
          lock.unlock();
          throw;
        }
        slots_[index].Split = split;
        lock.unlock();
        workCv_.notify_all();
        ScanPiece(scanners.Plain(), index, *split, 0);
        lock.lock();
        return;  // the last piece folded finishes the file
      }
      std::unique_ptr<ByteSource> whole = WholeFileSource(file, CountRead());
      WatchedSource watched(*whole, [this, index] { return Unwanted(index); });
      result = (file.Compressed() ? scanners.Whole() : scanners.Plain()).Scan(watched, terms_);
    }
  } catch (const ScanCancelled&) {
    lock.lock();
    return;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    lock.lock();
    FinishLocked(index, {}, std::move(error));
    return;
  }
  lock.lock();
  slots_[index].Fresh = std::move(fresh);
  FinishLocked(index, std::move(result), nullptr);
}

void Engine::ScanPiece(FileScanner& scanner, size_t index, SplitFile& split, size_t piece) {
  PieceOutcome outcome;
  try {
    const int fd = split.File.Fd.Get();
    const bool last = piece + 1 == split.Pieces;
    // The last piece owns every line that starts after the others' ranges, also
    // those the file has gained since it was opened.
    const uint64_t from = piece * split.PieceSize;
    const uint64_t to = last ? UINT64_MAX : from + split.PieceSize;
    const uint64_t start = PieceStart(fd, from, to);
    if (start < to) {
      PieceSource bytes(fd, start, to, last);
      WatchedSource watched(bytes, read_, &split.Read,
                            [this, index, &split, piece] { return Unwanted(index) || piece >= split.Needed.load(); });
      outcome.Result = scanner.Scan(watched, terms_);
      outcome.EndsFile = bytes.EndsFile();
    }
  } catch (const ScanCancelled&) {
    return;
  } catch (...) {
    outcome.Error = std::current_exception();
  }
  outcome.Finished = true;
  std::lock_guard<std::mutex> lock(m_);
  split.Outcomes[piece] = std::move(outcome);
  FoldLocked(index, split);
}

void Engine::FoldLocked(size_t index, SplitFile& split) {
  if (slots_[index].Done) return;
  while (split.Folded < split.Pieces) {
    PieceOutcome& o = split.Outcomes[split.Folded];
    if (!o.Finished) return;
    if (o.Error) {
      split.Needed = split.Folded + 1;
      FinishLocked(index, {}, o.Error);
      return;
    }
    split.Sum.Add(std::move(o.Result));
    o.Result = {};
    ++split.Folded;
    // A byte 26 that ends the file: a sequential reader never reads the rest.
    if (o.EndsFile) {
      split.Needed = split.Folded;
      break;
    }
  }
  FinishLocked(index, std::move(split.Sum), nullptr);
}

void Engine::FinishLocked(size_t index, ScanResult&& result, std::exception_ptr error) {
  FileSlot& slot = slots_[index];
  if (slot.Done) return;
  slot.Done = true;
  slot.Result = std::move(result);
  slot.Error = std::move(error);
  slot.Split.reset();
  if (slot.Error && index + 1 < cancelFrom_) cancelFrom_ = index + 1;
  // The report waits for one file at a time; the others it finds done.
  if (index == awaited_) doneCv_.notify_all();
}

void Engine::Report(ScanEvents& events) {
  using Clock = std::chrono::steady_clock;
  RunProgress progress;
  bool totalKnown = false;
  Clock::time_point lastProgress = Clock::now();
  auto poll = [&](std::unique_lock<std::mutex>& lock, size_t index) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) throw ScanCancelled{};
    Clock::time_point now = Clock::now();
    if (now - lastProgress < kProgressInterval) return;
    // The listed files are looked at only once a report is due, and without
    // the lock: a short run never waits for that pass, and the workers never
    // wait for it.
    if (!totalKnown) {
      lock.unlock();
      progress.Total = ListedBytes(dir_, names_, stop_);
      totalKnown = true;
      lock.lock();
      now = Clock::now();
    }
    lastProgress = now;
    progress.Done = std::min(read_.load(std::memory_order_relaxed), progress.Total);
    const std::shared_ptr<SplitFile>& split = slots_[index].Split;
    progress.FileTotal = split ? split->File.Size : 0;
    progress.FileDone = split ? std::min(split->Read.load(std::memory_order_relaxed), progress.FileTotal) : 0;
    lock.unlock();
    events.Progress(progress);
    lock.lock();
  };
  struct Taken {
    ScanResult Result;
    std::exception_ptr Error;
    std::unique_ptr<NewOnlyFile> Fresh;
  };
  std::vector<Taken> taken;
  for (size_t i = 0; i < names_.size();) {
    events.Checking(i);
    std::unique_lock<std::mutex> lock(m_);
    awaited_ = i;
    poll(lock, i);
    while (!slots_[i].Done) {
      doneCv_.wait_for(lock, kReportPoll);
      poll(lock, i);
    }
    // This file and every one after it that is done too, in one hold of the
    // lock: a report that has fallen behind catches up without queueing on it.
    taken.clear();
    for (size_t j = i; j < names_.size() && slots_[j].Done; ++j)
      taken.push_back({std::move(slots_[j].Result), std::move(slots_[j].Error), std::move(slots_[j].Fresh)});
    lock.unlock();
    for (size_t k = 0; k < taken.size(); ++k, ++i) {
      if (k > 0) {
        if (stop_ && stop_->load(std::memory_order_relaxed)) throw ScanCancelled{};
        events.Checking(i);
      }
      ScanResult result = std::move(taken[k].Result);
      std::unique_ptr<NewOnlyFile> fresh = std::move(taken[k].Fresh);
      if (taken[k].Error) std::rethrow_exception(taken[k].Error);
      // Looked up before a file the list holds earlier, with the same first
      // line, taught the ledger what it counted: count it again now, as a run
      // that reads one file after the other would have, so that what a file
      // counts never depends on the number of workers.
      if (fresh && fresh->Key && options_.NewOnly->AddedSinceWithKey(fresh->Seen, *fresh->Key)) {
        if (!recount_) recount_ = MakeRunScanner(options_);
        fresh = std::make_unique<NewOnlyFile>(ScanNewOnly([this](bool) -> FileScanner& { return *recount_; },
                                                          dir_ + names_[i], names_[i], terms_, *options_.NewOnly, {},
                                                          nullptr));
        result = std::move(fresh->Result);
      }
      events.Done(i, result, fresh.get());
      if (options_.NewOnly) {
        lock.lock();
        reported_ = i + 1;
        lock.unlock();
        // Workers held back by the look-ahead go on in batches, not one file at
        // a time.
        if (reported_ % (kNewOnlyAhead / 4) == 0) workCv_.notify_all();
      }
    }
  }
}

}  // namespace

struct ParallelScan::Workers {
  Workers(const std::string& dir, FileList& names, const MatchTerms& terms, const RunOptions& options,
          const std::atomic<bool>* stop)
      : Options(options), Run(dir, names, terms, Options, stop) {}
  // Told to quit before the pool waits for them, on every way out.
  ~Workers() { Run.Quit(); }

  RunOptions Options;
  Engine Run;
  std::optional<WorkPool> Pool;
};

ParallelScan::ParallelScan(const std::string& dir, FileList& names, const MatchTerms& terms, const RunOptions& options,
                           const std::atomic<bool>* stop)
    : workers_(std::make_unique<Workers>(dir, names, terms, options, stop)) {
  const unsigned jobs = std::max(options.Jobs, 1u);
  const RunOptions& o = workers_->Options;
  // The first worker's scanner is made here, so that a run that cannot make
  // one fails as a whole. Every other worker makes (and frees) its own once it
  // has work, all at the same time rather than one after the other before the
  // first file; a worker that cannot make one leaves the work to the others.
  auto first = std::make_shared<WorkerScanners>(o);
  first->Plain();
  Engine& engine = workers_->Run;
  workers_->Pool.emplace(
      jobs,
      [&engine, &o, first](unsigned k) {
        if (k == 0) return engine.Work(*first);
        WorkerScanners own(o);
        engine.Work(own);
      },
      [&engine] { engine.Quit(); });
}

ParallelScan::~ParallelScan() = default;

void ParallelScan::Add(std::string&& name) { workers_->Run.Add(std::move(name)); }

void ParallelScan::ListingDone() { workers_->Run.ListingDone(); }

void ParallelScan::Report(ScanEvents& events) { workers_->Run.Report(events); }

void WarmWorkers(unsigned jobs) {
  // All alive at once, so that each thread makes a heap of its own, and each
  // heap grown by kRoom, so that a run's lists grow into pages the heap
  // already has. A heap made or grown during a run changes the process's
  // mappings, which holds up every other thread's page faults meanwhile.
  constexpr size_t kBlock = size_t(64) << 10, kRoom = size_t(1) << 20;
  std::mutex m;
  std::condition_variable released;
  bool go = false;
  try {
    WorkPool pool(
        jobs + 1,  // the workers and the run's own thread
        [&](unsigned) {
          try {
            const std::unique_ptr<FileScanner> scanner = MakeWorkerScanner();
            std::vector<std::unique_ptr<char[]>> room;
            for (size_t taken = 0; taken < kRoom; taken += kBlock)
              room.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            std::unique_lock<std::mutex> lock(m);
            released.wait(lock, [&] { return go; });
          } catch (...) {
            // A head start only: the run makes its scanners again anyway.
          }
        },
        [] {});
    {
      std::lock_guard<std::mutex> lock(m);
      go = true;
    }
    released.notify_all();
  } catch (...) {
  }
}

}  // namespace tv
