#include "counting/CountRun.h"

#include <cinttypes>

#include "counting/Decoders.h"
#include "counting/LogFiles.h"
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

}  // namespace

DateValue NewSavedDate(DateValue highDate, DateValue savedDate) {
  return (highDate > 0 && highDate >= savedDate) ? highDate : savedDate;
}

void RunCount(CountHost& host, FileScanner& scanner) {
  BusyCursorScope busy(host);
  const MatchTerms terms = MakeTerms(host.Match1Text(), host.Match2Text());
  const std::string folder = host.FolderText();
  const std::string mask = host.MaskText();
  FileList files;
  ListLogFiles(folder, mask, files);

  DateValue highDate = 0;
  // 64-bit: a 32-bit total turns negative past 2,147,483,647 hits.
  int64_t totalHits = 0;
  host.ClearResults();
  if (files.empty()) {
    host.AddResultLine("No files matching mask " + host.MaskText() + " found in folder " + host.FolderText());
  } else {
    const std::string dir = SearchFolder(folder + mask);
    for (const std::string& name : files) {
      host.ShowStatus("Status: Checking " + name);
      ScanResult r;
      {
        LogSource source = OpenLogSource(dir + name, name);
        r = scanner.Scan(*source.Source, terms);
      }
      if (r.HighDate > highDate) highDate = r.HighDate;
      host.AddResultLine(ResultLine(62, name, r.Hits));
      totalHits += r.Hits;
    }
    host.AddResultLine(ResultLine(60, "All files", totalHits));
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
      if (host.Confirm("Save new values?")) host.ApplySavedValues(NewSavedDate(highDate, savedDate), newCount);
    }
  }
  host.RepaintResults();
}

void RunCount(CountHost& host) {
  auto scanner = MakeDefaultScanner();
  RunCount(host, *scanner);
}

}  // namespace tv
