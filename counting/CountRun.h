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
  // Yes to "Save new values?": the host adds the run's hits to the saved count
  // and moves the saved date forward to highDate (0 when no hit had a date).
  virtual void SaveRunResult(DateValue highDate, int64_t totalHits) = 0;
};

// Failures end the run and propagate; the open file is closed and the busy
// cursor turned off on the way out.
void RunCount(CountHost& host, FileScanner& scanner);
void RunCount(CountHost& host);

}  // namespace tv
