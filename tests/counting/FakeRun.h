// A count run's caller that records what the run told it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting/CountRun.h"

namespace tv::test {

// Hands a run a lookup the test keeps.
class BorrowedLookup : public CountedLookup {
 public:
  explicit BorrowedLookup(CountedLookup& inner) : inner_(inner) {}
  std::vector<CountedContent> WithKey(const Fingerprint& key) override { return inner_.WithKey(key); }
  std::vector<FilePlace> PlacesUnder(const std::string& folder) override { return inner_.PlacesUnder(folder); }
  int64_t Generation() override { return inner_.Generation(); }

 private:
  CountedLookup& inner_;
};

class FakeRun : public RunEvents {
 public:
  // The request's texts.
  std::string match1 = "vadevid.exe/ HTTP", match2, mask = "*.log", folder;
  bool standardInput = false;
  // New-only runs: the ledger the run looks its files up in.
  CountedLookup* ledger = nullptr;
  const std::atomic<bool>* stop = nullptr;

  std::vector<std::string> lines;   // the results pane: cleared as the run begins
  std::vector<std::string> events;  // every event, in order
  std::string status = "Status:";
  // The file notifications, each with the number of lines shown by then.
  std::vector<std::string> counted;
  RunOutcome outcome;  // of the last run that did not fail

  RunRequest Request(const RunOptions& options = {}) const {
    RunRequest r;
    r.Match1 = match1;
    r.Match2 = match2;
    r.Folder = folder;
    r.Mask = mask;
    r.StandardInput = standardInput;
    r.Options = options;
    r.Stop = stop;
    if (ledger) r.OpenCounted = [l = ledger] { return std::make_unique<BorrowedLookup>(*l); };
    return r;
  }

  void Begun() override {
    lines.clear();
    events.push_back("clear");
  }
  void ResultLine(const std::string& line) override {
    lines.push_back(line);
    events.push_back("line");
  }
  void Status(const std::string& text) override {
    status = text;
    events.push_back(text);
  }
  void Counted(const RunOutcome& o) override { events.push_back("counted " + std::to_string(o.TotalHits)); }
  void FileCounted(const std::string& name, int64_t hits) override {
    counted.push_back(std::to_string(lines.size()) + ": " + name + " " + std::to_string(hits));
  }
};

inline RunOutcome RunCount(FakeRun& run, const RunOptions& options = {}) {
  run.outcome = tv::RunCount(run.Request(options), run);
  return run.outcome;
}
inline RunOutcome RunCount(FakeRun& run, FileScanner& scanner) {
  run.outcome = tv::RunCount(run.Request(), run, scanner);
  return run.outcome;
}

}  // namespace tv::test
