#include "counting/CountRun.h"

#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <optional>

#include "counting/Decoders.h"
#include "counting/LogFiles.h"
#include "counting/ParallelRun.h"
#include "counting/PieceSource.h"
#include "counting/WorkPool.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

std::string ResultLine(int width, const std::string& name, int64_t hits) {
  return FormatText("%*s %4" PRId64, width, name.c_str(), hits);
}

std::string NoFilesLine(const RunRequest& request) {
  return "No files matching mask " + request.Mask + " found in folder " + request.Folder;
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The file lines, in list order, and what they add up to.
class FileReport : public ScanEvents {
 public:
  FileReport(RunEvents& events, const FileList& files, RunLedger* ledger, RunOutcome& outcome)
      : events_(events), files_(files), ledger_(ledger), outcome_(outcome) {}
  // With the once-a-day rule: the run's visitors, which each file's are
  // checked against in list order, so that a visitor counts in the first file
  // it is in whatever the number of workers.
  std::optional<RunVisitors> Visitors;
  void Checking(size_t index) override { events_.Status("Status: Checking " + files_[index]); }
  void Done(size_t index, ScanResult& r, NewOnlyFile* fresh) override {
    if (Visitors) {
      const int64_t scanned = r.Hits;
      r.DropRepeats(Visitors->TakeFile(r.Visitors()));
      r.ForgetVisitors();
      if (fresh) fresh->TakeOff(scanned - r.Hits, r.HighDate);
    }
    outcome_.Left.Add(r.Left);
    if (r.HighDate > outcome_.HighDate) outcome_.HighDate = r.HighDate;
    outcome_.Days.Merge(r.Days());
    std::string line = ResultLine(62, files_[index], r.Hits);
    if (fresh) {
      using Verdict = NewLinesFilter::Verdict;
      if (fresh->Verdict == Verdict::AlreadyCounted) ++outcome_.Skipped;
      // Bytes alone cannot tell it from a counted log edited in place.
      if (fresh->Verdict == Verdict::Differs)
        line += "  (begins like a log counted before, then differs: counted whole)";
      if (fresh->Learned && fresh->Key && ledger_) ledger_->Add(std::move(*fresh->Learned), *fresh->Key);
    }
    events_.ResultLine(line);
    events_.FileCounted(files_[index], r.Hits);
    outcome_.Files.push_back({files_[index], r.Hits});
    outcome_.TotalHits += r.Hits;
  }
  void Progress(const RunProgress& progress) override { events_.Progress(progress); }

 private:
  RunEvents& events_;
  const FileList& files_;
  RunLedger* ledger_;
  RunOutcome& outcome_;
};

// One file after the other on this thread, each read front to back.
// With standardInput the one file "-" is standard input.
void ScanOneByOne(FileScanner& scanner, const std::string& dir, const FileList& files, const MatchTerms& terms,
                  const std::atomic<bool>* stop, FileReport& report, bool standardInput, RunLedger* newOnly,
                  const std::optional<ByteRange>& piece, RunOutcome& outcome) {
  using Clock = std::chrono::steady_clock;
  RunProgress progress;
  progress.Total = standardInput ? 0 : ListedBytes(dir, files, stop);
  // Progress counts the files' own bytes; the decoded ones are only watched
  // for the stop.
  std::atomic<uint64_t> read{0};
  const InputWatch countRead = [&read](ByteSource& bytes) {
    return std::make_unique<WatchedSource>(bytes, read, nullptr, nullptr);
  };
  Clock::time_point lastProgress = Clock::now();
  // Before each read: the stop flag, and the progress at most every 50 ms.
  auto beforeRead = [&] {
    if (Stopped(stop)) return true;
    const Clock::time_point now = Clock::now();
    if (now - lastProgress >= kProgressInterval) {
      lastProgress = now;
      progress.Done = std::min(read.load(), progress.Total);
      report.Progress(progress);
    }
    return false;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    report.Checking(i);
    if (Stopped(stop)) throw ScanCancelled{};
    if (newOnly) {
      NewOnlyFile fresh = ScanNewOnly([&](bool) -> FileScanner& { return scanner; }, dir + files[i], files[i], terms,
                                      *newOnly, countRead, beforeRead);
      report.Done(i, fresh.Result, &fresh);
      continue;
    }
    ScanResult r;
    if (piece) {
      OpenedLog file = OpenForScan(dir + files[i], files[i]);
      if (file.Compressed()) throw FileError("A compressed file cannot be counted in pieces.");
      const uint64_t to = piece->End.value_or(UINT64_MAX);
      const uint64_t start = PieceStart(file.Fd.Get(), piece->Start, to);
      outcome.PieceEndsFile = false;
      if (start < to) {
        PieceSource bytes(file.Fd.Get(), start, to, !piece->End);
        const std::unique_ptr<ByteSource> counted = countRead(bytes);
        WatchedSource watched(*counted, beforeRead);
        r = scanner.Scan(watched, terms);
        outcome.PieceEndsFile = bytes.EndsFile();
      }
    } else {
      OpenedLog file;
      if (standardInput)
        file.Fd = OpenStandardInput();
      else
        file = OpenForScan(dir + files[i], files[i]);
      std::unique_ptr<ByteSource> source = WholeFileSource(file, countRead);
      WatchedSource watched(*source, beforeRead);
      r = scanner.Scan(watched, terms);
    }
    report.Done(i, r, nullptr);
  }
}

RunOutcome RunCountWith(const RunRequest& request, RunEvents& events, FileScanner* scanner) {
  MatchTerms terms = MakeTerms(request.Match1, request.Match2);
  terms.Days = request.Days;
  if (request.Rules.Any()) terms.Rules = std::make_shared<const RuleSet>(request.Rules);
  const RunOptions& options = request.Options;
  const bool standardInput = request.StandardInput;
  const unsigned jobs = options.Jobs ? options.Jobs : WorkPool::Cores();
  const std::atomic<bool>* const stop = request.Stop;

  RunOutcome outcome;
  outcome.Rules = request.Rules;
  std::unique_ptr<SavedVisitors> savedVisitors;
  FileList files;
  const bool named = !standardInput && !request.Files.empty();
  std::string dir = named ? request.Folder : SearchFolder(request.Folder + request.Mask);
  std::unique_ptr<CountedLookup> counted;
  std::optional<RunLedger> ledger;
  RunOptions parallelOptions = options;
  std::optional<ParallelScan> parallel;
  bool begun = false;
  // The run is set up (earlier results dropped, the ledger opened) once the
  // first file is listed, and a parallel run then scans the first files while
  // it lists the rest. A run that may open a ledger is set up only after the
  // whole listing, so that whether the files a ledger makes beside itself are
  // listed never depends on timing.
  const bool mayCountOnlyNew = !standardInput && request.OpenCounted;
  const bool oneThread = scanner || standardInput || request.Piece || jobs <= 1;
  const bool early = !oneThread && !mayCountOnlyNew;
  auto begin = [&] {
    begun = true;
    events.Begun();
    if (request.Rules.OnceADay) savedVisitors = request.OpenVisitors ? request.OpenVisitors() : nullptr;
    // "Count only new lines": standard input has no identity to keep.
    if (mayCountOnlyNew) {
      counted = request.OpenCounted();
      if (counted) {
        outcome.CountedAgainst = counted->Generation();
        // The ledger notes where each file lies by its whole path; the working
        // folder is looked up once, not for every file.
        if (!dir.empty() && dir.front() != '/') {
          std::error_code ec;
          const std::filesystem::path cwd = std::filesystem::current_path(ec);
          if (!ec) dir = cwd.string() + "/" + dir;
        }
        std::string folder = LedgerPath(dir.empty() ? "." : dir);
        if (folder.empty() || folder.back() != '/') folder += '/';
        ledger.emplace(*counted, folder);
      }
    }
    if (!oneThread) {
      parallelOptions.Jobs = jobs;
      parallelOptions.NewOnly = ledger ? &*ledger : nullptr;
      parallel.emplace(dir, files, terms, parallelOptions, stop);
    }
  };
  if (standardInput) {
    files.push_back("-");
  } else {
    const auto found = [&](std::string&& name) {
      if (early && !begun) begin();
      if (parallel)
        parallel->Add(std::move(name));
      else
        files.push_back(std::move(name));
    };
    if (named) {
      for (std::string name : request.Files) found(std::move(name));
    } else {
      ListLogFiles(request.Folder, request.Mask, found);
    }
  }
  if (parallel) parallel->ListingDone();

  if (files.empty()) {
    events.Begun();
    events.ResultLine(NoFilesLine(request));
    return outcome;
  }
  outcome.FilesFound = true;
  if (!begun) {
    begin();
    if (parallel) parallel->ListingDone();
  }
  RunLedger* newOnly = ledger ? &*ledger : nullptr;
  FileReport report(events, files, newOnly, outcome);
  if (request.Rules.OnceADay) report.Visitors.emplace(std::move(savedVisitors));
  try {
    if (parallel) {
      parallel->Report(report);
    } else if (scanner) {
      ScanOneByOne(*scanner, dir, files, terms, stop, report, standardInput, newOnly, request.Piece, outcome);
    } else {
      const std::unique_ptr<FileScanner> own = MakeRunScanner(options);
      ScanOneByOne(*own, dir, files, terms, stop, report, standardInput, newOnly, request.Piece, outcome);
    }
    if (Stopped(stop)) throw ScanCancelled{};
  } catch (const ScanCancelled&) {
    parallel.reset();
    events.ResultLine("Count stopped");
    outcome.Stopped = true;
    return outcome;
  }
  events.ResultLine(ResultLine(60, "All files", outcome.TotalHits));
  if (terms.Rules) events.ResultLine(LeftOutLine(terms.Rules->Rules, outcome.Left));
  if (report.Visitors) outcome.NewVisitors = report.Visitors->NewVisitors();
  if (newOnly) {
    events.ResultLine(FormatText("Files skipped as already counted: %zu", outcome.Skipped));
    outcome.Counted = newOnly->TakeUpdates();
  }
  // The workers, idle now, are let go as the run returns; a caller that
  // waited for that would hold up its question.
  events.Counted(outcome);
  return outcome;
}

}  // namespace

std::unique_ptr<FileScanner> MakeRunScanner(const RunOptions& options) {
  return options.MakeScanner ? options.MakeScanner() : MakeDefaultScanner();
}

RunOutcome RunCount(const RunRequest& request, RunEvents& events) { return RunCountWith(request, events, nullptr); }

RunOutcome ReportOutcome(const RunRequest& request, RunOutcome outcome, RunEvents& events) {
  events.Begun();
  outcome.FilesFound = !outcome.Files.empty();
  if (!outcome.FilesFound) {
    events.ResultLine(NoFilesLine(request));
    return outcome;
  }
  for (const FileHits& file : outcome.Files) {
    events.ResultLine(ResultLine(62, file.Name, file.Hits));
    events.FileCounted(file.Name, file.Hits);
  }
  events.ResultLine(ResultLine(60, "All files", outcome.TotalHits));
  if (outcome.Rules.Any()) events.ResultLine(LeftOutLine(outcome.Rules, outcome.Left));
  events.Counted(outcome);
  return outcome;
}

RunOutcome RunCount(const RunRequest& request, RunEvents& events, FileScanner& scanner) {
  return RunCountWith(request, events, &scanner);
}

}  // namespace tv
