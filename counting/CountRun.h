// The count run behind "Count hits": lists the files, scans each, reports the
// result lines and offers the new saved values. It reaches its caller only
// through CountHost, so the window and the command line run the same code.
#pragma once

#include <cstdint>
#include <string>

#include "counting/Scanner.h"
#include "platform/DateText.h"

namespace tv {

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
  virtual void ApplySavedValues(DateValue date, int64_t count) = 0;

  // Whether the run counts standard input as one log named "-" instead of the
  // files that the folder and mask select (neither is then used).
  virtual bool CountsStandardInput() { return false; }
  // The results once more as values, for a host that writes them in another
  // form than the lines: each file right after its line, in the lines' order,
  // then the total and the latest date among the hits (0 when none) after the
  // total line and before the question. Neither comes when no file matched.
  virtual void FileCounted(const std::string& /*name*/, int64_t /*hits*/) {}
  virtual void TotalCounted(int64_t /*totalHits*/, DateValue /*highDate*/) {}
};

// Failures end the run and propagate; the open file is closed and the busy
// cursor turned off on the way out.
void RunCount(CountHost& host, FileScanner& scanner);
void RunCount(CountHost& host);

// The new saved date on Yes: the run's latest date when there is one on or
// after the saved date, else the saved date.
DateValue NewSavedDate(DateValue highDate, DateValue savedDate);

}  // namespace tv
