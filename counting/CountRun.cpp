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

class BusyCursorScope {
 public:
  explicit BusyCursorScope(CountHost& host) : host_(host) { host_.BusyCursor(true); }
  ~BusyCursorScope() { host_.BusyCursor(false); }
  BusyCursorScope(const BusyCursorScope&) = delete;
  BusyCursorScope& operator=(const BusyCursorScope&) = delete;

 private:
  CountHost& host_;
};

std::string ResultLine(int width, const std::string& name, int64_t hits) {
  return FormatText("%*s %4" PRId64, width, name.c_str(), hits);
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The file lines, in list order, and what they add up to.
class FileReport : public ScanEvents {
 public:
  FileReport(CountHost& host, const FileList& files, RunLedger* ledger) : host_(host), files_(files), ledger_(ledger) {}
  void Checking(size_t index) override { host_.ShowStatus("Status: Checking " + files_[index]); }
  void Done(size_t index, const ScanResult& r, const NewOnlyFile* fresh) override {
    if (r.HighDate > HighDate) HighDate = r.HighDate;
    std::string line = ResultLine(62, files_[index], r.Hits);
    if (fresh) {
      using Verdict = NewLinesFilter::Verdict;
      if (fresh->Verdict == Verdict::AlreadyCounted) ++Skipped;
      // Counting it from where it was counted could count a line twice.
      if (fresh->Verdict == Verdict::Changed) line += "  (changed where it was counted before: not counted)";
      if (fresh->Entry && ledger_) ledger_->Add(*fresh->Entry, fresh->Advanced);
    }
    host_.AddResultLine(line);
    host_.FileCounted(files_[index], r.Hits);
    TotalHits += r.Hits;
  }
  void Progress(const RunProgress& progress) override { host_.ShowProgress(progress); }

  DateValue HighDate = 0;
  // 64-bit: a 32-bit total turns negative past 2,147,483,647 hits.
  int64_t TotalHits = 0;
  // New-only runs: files with nothing new.
  size_t Skipped = 0;

 private:
  CountHost& host_;
  const FileList& files_;
  RunLedger* ledger_;
};

// One file after the other on this thread, each read front to back.
// With standardInput the one file "-" is standard input.
void ScanOneByOne(FileScanner& scanner, const std::string& dir, const FileList& files, const MatchTerms& terms,
                  const std::atomic<bool>* stop, FileReport& report, bool standardInput, RunLedger* newOnly) {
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
      const NewOnlyFile fresh = ScanNewOnly(scanner, dir + files[i], files[i], terms, *newOnly, countRead, beforeRead);
      report.Done(i, fresh.Result, &fresh);
      continue;
    }
    ScanResult r;
    {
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

void RunCountWith(CountHost& host, const RunOptions& options, FileScanner* scanner) {
  BusyCursorScope busy(host);
  const MatchTerms terms = MakeTerms(host.Match1Text(), host.Match2Text());
  const std::string folder = host.FolderText();
  const std::string mask = host.MaskText();
  const bool standardInput = host.CountsStandardInput();
  const unsigned jobs = options.Jobs ? options.Jobs : WorkPool::Cores();

  FileList files;
  std::string dir = SearchFolder(folder + mask);
  const std::atomic<bool>* stop = nullptr;
  std::optional<RunLedger> ledger;
  RunOptions parallelOptions = options;
  std::optional<ParallelScan> parallel;
  bool begun = false;
  // The run is set up (the pane cleared, the ledger opened) once the first
  // file is listed, and a parallel run then scans the first files while it
  // lists the rest. A run that may open a ledger is set up only after the
  // whole listing, so that whether the files a ledger makes beside itself are
  // listed never depends on timing.
  const bool early = !standardInput && !scanner && jobs > 1 && !host.MayCountOnlyNew();
  auto begin = [&] {
    begun = true;
    host.ClearResults();
    stop = host.StopFlag();
    // "Count only new lines": standard input has no identity to keep.
    CountedLookup* saved = standardInput ? nullptr : host.NewOnlyLedger();
    if (saved) ledger.emplace(*saved);
    // The ledger notes where each file lies by its whole path; the working
    // folder is looked up once, not for every file.
    if (ledger && !dir.empty() && dir.front() != '/') {
      std::error_code ec;
      const std::filesystem::path cwd = std::filesystem::current_path(ec);
      if (!ec) dir = cwd.string() + "/" + dir;
    }
    if (!scanner && !standardInput && jobs > 1) {
      parallelOptions.Jobs = jobs;
      parallelOptions.NewOnly = ledger ? &*ledger : nullptr;
      parallel.emplace(dir, files, terms, parallelOptions, stop);
    }
  };
  if (standardInput) {
    files.push_back("-");
  } else {
    ListLogFiles(folder, mask, [&](std::string&& name) {
      if (early && !begun) begin();
      if (parallel)
        parallel->Add(std::move(name));
      else
        files.push_back(std::move(name));
    });
  }
  if (parallel) parallel->ListingDone();

  if (files.empty()) {
    host.ClearResults();
    host.AddResultLine("No files matching mask " + host.MaskText() + " found in folder " + host.FolderText());
  } else {
    if (!begun) {
      begin();
      if (parallel) parallel->ListingDone();
    }
    RunLedger* newOnly = ledger ? &*ledger : nullptr;
    FileReport report(host, files, newOnly);
    try {
      // Idle once the report is done, the workers are let go as the run ends:
      // waiting for them here would hold up its question.
      if (parallel) {
        parallel->Report(report);
      } else if (scanner) {
        ScanOneByOne(*scanner, dir, files, terms, stop, report, standardInput, newOnly);
      } else {
        const std::unique_ptr<FileScanner> own = MakeRunScanner(options);
        ScanOneByOne(*own, dir, files, terms, stop, report, standardInput, newOnly);
      }
      if (Stopped(stop)) throw ScanCancelled{};
    } catch (const ScanCancelled&) {
      parallel.reset();
      host.AddResultLine("Count stopped");
      host.RepaintResults();
      return;
    }
    const DateValue highDate = report.HighDate;
    const int64_t totalHits = report.TotalHits;
    host.AddResultLine(ResultLine(60, "All files", totalHits));
    if (newOnly) host.AddResultLine(FormatText("Files skipped as already counted: %zu", report.Skipped));
    host.TotalCounted(totalHits, highDate);
    if (totalHits > 0) {
      const DateValue savedDate = host.SavedDate();
      const int64_t savedCount = host.SavedCount();
      const std::string savedText = ShortDateText(savedDate);
      if (highDate > 0)
        host.AddResultLine("High date from files: " + ShortDateText(highDate) + ", saved date: " + savedText);
      else
        host.AddResultLine("No file date information, saved date will remain at " + savedText);
      const int64_t newCount = int64_t(uint64_t(savedCount) + uint64_t(totalHits));
      host.AddResultLine(
          FormatText("Current hit count is %" PRId64 ", saved hit count is %" PRId64, newCount, savedCount));
      if (host.Confirm(kSaveQuestion))
        host.SaveRunResult(highDate, totalHits, newOnly ? newOnly->Updates() : std::vector<CountedContent>());
    }
  }
  host.RepaintResults();
}

}  // namespace

std::unique_ptr<FileScanner> MakeRunScanner(const RunOptions& options) {
  return options.MakeScanner ? options.MakeScanner() : MakeDefaultScanner();
}

void RunCount(CountHost& host, const RunOptions& options) { RunCountWith(host, options, nullptr); }

void RunCount(CountHost& host, FileScanner& scanner) { RunCountWith(host, RunOptions{}, &scanner); }

void RunCount(CountHost& host) { RunCountWith(host, RunOptions{}, nullptr); }

}  // namespace tv
