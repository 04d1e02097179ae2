// A count host that records what the run did to it.
#pragma once

#include <string>
#include <vector>

#include "counting/CountRun.h"

namespace tv::test {

class FakeHost : public CountHost {
 public:
  std::string match1 = "vadevid.exe/ HTTP", match2, mask = "*.log", folder;
  DateValue savedDate = 0;
  int64_t savedCount = 0;
  bool answer = false;

  std::vector<std::string> lines;   // the results pane
  std::vector<std::string> events;  // every operation, in order
  std::string status = "Status:";
  int cursorDepth = 0;
  // Each save's high date and hits.
  std::vector<std::pair<DateValue, int64_t>> saves;
  // New-only runs: the ledger asked, and what the last save handed over.
  CountedLookup* ledger = nullptr;
  std::vector<CountedContent> savedContents;
  bool standardInput = false;
  // The value notifications, each with the number of lines shown by then.
  std::vector<std::string> counted;

  std::string Match1Text() override { return match1; }
  std::string Match2Text() override { return match2; }
  std::string MaskText() override { return mask; }
  std::string FolderText() override { return folder; }
  DateValue SavedDate() override { return savedDate; }
  int64_t SavedCount() override { return savedCount; }
  void BusyCursor(bool on) override {
    cursorDepth += on ? 1 : -1;
    events.push_back(on ? "cursor on" : "cursor off");
  }
  void ClearResults() override {
    lines.clear();
    events.push_back("clear");
  }
  void AddResultLine(const std::string& line) override {
    lines.push_back(line);
    events.push_back("line");
  }
  void ShowStatus(const std::string& text) override {
    status = text;
    events.push_back(text);
  }
  void RepaintResults() override { events.push_back("repaint"); }
  bool Confirm(const std::string& question) override {
    events.push_back("confirm " + question);
    return answer;
  }
  bool CountsStandardInput() override { return standardInput; }
  void FileCounted(const std::string& name, int64_t hits) override {
    counted.push_back(std::to_string(lines.size()) + ": " + name + " " + std::to_string(hits));
  }
  void TotalCounted(int64_t totalHits, DateValue highDate) override {
    counted.push_back(std::to_string(lines.size()) + ": total " + std::to_string(totalHits) + " " +
                      std::to_string(int(highDate)));
  }
  // Takes the run over as the real hosts' settings file does.
  CountedLookup* NewOnlyLedger() override { return ledger; }
  bool MayCountOnlyNew() override { return ledger != nullptr; }
  void SaveRunResult(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& contents) override {
    saves.emplace_back(highDate, totalHits);
    savedContents = contents;
    if (highDate > 0 && highDate >= savedDate) savedDate = highDate;
    savedCount += totalHits;
    events.push_back("save");
  }
};

}  // namespace tv::test
