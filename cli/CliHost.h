// The command line as a host of the count run: result lines to standard output,
// the status on a terminal's standard error only.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Terminal.h"
#include "counting/CountRun.h"
#include "counting/Defaults.h"
#include "state/Settings.h"

namespace tv {

struct CliOptions {
  std::string Folder, Mask = kDefaultMask, Match1 = kDefaultMatch1, Match2 = kDefaultMatch2;
  std::string IniFileName;  // empty: the one beside the executable
  enum class Save { Ask, Yes, No } Answer = Save::Ask;
  unsigned Jobs = 0;           // 0: every core
  bool Json = false;           // one JSON document instead of the result lines
  bool StandardInput = false;  // count standard input as the one log "-"
  // "Count only new lines": unset follows the settings file's "Newonly".
  std::optional<bool> NewOnly;
  std::string LedgerFileName;  // empty: the one named after the settings file
  bool LedgerList = false;     // list what the ledger has counted, and exit
  std::string Forget;          // forget what was counted of this file, and exit
};

class CliHost : public CountHost {
 public:
  CliHost(CliOptions options, std::FILE* out, std::FILE* err, bool statusOnErr);

  std::string Match1Text() override { return options_.Match1; }
  std::string Match2Text() override { return options_.Match2; }
  std::string MaskText() override { return options_.Mask; }
  std::string FolderText() override { return options_.Folder; }
  DateValue SavedDate() override { return savedDate_; }
  int64_t SavedCount() override { return savedCount_; }

  void BusyCursor(bool) override {}
  void ClearResults() override {}
  void AddResultLine(const std::string& line) override;
  void ShowStatus(const std::string& text) override;
  void RepaintResults() override { std::fflush(out_); }
  bool Confirm(const std::string& question) override;
  void SaveRunResult(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted) override;
  CountedLookup* NewOnlyLedger() override { return newOnly_; }
  bool MayCountOnlyNew() override { return newOnly_ != nullptr; }
  const std::atomic<bool>* StopFlag() override { return stopFlag_; }
  void ShowProgress(const RunProgress& progress) override;
  bool CountsStandardInput() override { return options_.StandardInput; }
  void FileCounted(const std::string& name, int64_t hits) override;
  void TotalCounted(int64_t totalHits, DateValue highDate) override;

  // Takes the status line off the terminal so that the next line starts clean.
  void ClearStatus();
  // Throws when a result line could not be written; see ShownStream.
  void CheckResultsWritten() { results_.CheckResultsWritten(); }
  // With --json, after the run: the rest of the document, which says whether
  // the saved values changed; with an error (the run failed after the first
  // part went out), the document ends saying so. Without a first part, a
  // failed run writes nothing, so standard output never holds half a document.
  void FinishJson(const std::string* error = nullptr);

  DateValue savedDate_ = 0;
  int64_t savedCount_ = 0;
  // Answers "Save new values?"; No when unset.
  std::function<bool(const std::string&)> confirm_;
  // Takes a run over into the settings file and returns the values written.
  std::function<SavedValues(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted)> save_;
  CountedLookup* newOnly_ = nullptr;
  const std::atomic<bool>* stopFlag_ = nullptr;

 private:
  CliOptions options_;
  std::FILE* out_;
  std::FILE* err_;
  bool statusOnErr_;
  bool statusShown_ = false;
  ShownStream results_{out_};
  ShownStream status_{err_};
  // The status line is drawn at most ten times a second.
  void DrawStatus(bool now);
  std::string statusText_;
  RunProgress progress_;
  std::chrono::steady_clock::time_point lastDraw_;

  // The first part of the JSON document, up to the saved values before the
  // run; written and checked before the question so that results a job never
  // receives are not saved, as with the lines.
  void WriteJsonHead();
  struct FileHits {
    std::string name;
    int64_t hits;
  };
  std::vector<FileHits> files_;
  int64_t totalHits_ = 0;
  DateValue highDate_ = 0;
  bool jsonHeadWritten_ = false, saved_ = false;
  DateValue beforeDate_ = 0;
  int64_t beforeCount_ = 0;
};

// The whole program; returns the exit status.
int RunCountCommand(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace tv
