// A document of results: it is either refused with the reason, or it adds up
// (the total is the files' hits, and the days' with the undated), and the
// document a run writes of those results reads back as the same results, the
// exact bytes of every name included.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/JsonReport.h"
#include "cli/ResultsDocument.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool SameResults(const tv::RunOutcome& a, const tv::RunOutcome& b) {
  if (a.Files.size() != b.Files.size() || a.TotalHits != b.TotalHits || a.HighDate != b.HighDate) return false;
  for (size_t i = 0; i < a.Files.size(); ++i)
    if (a.Files[i].Name != b.Files[i].Name || a.Files[i].Hits != b.Files[i].Hits) return false;
  if (a.Days.Days().size() != b.Days.Days().size() || a.Days.Undated() != b.Days.Undated()) return false;
  for (size_t i = 0; i < a.Days.Days().size(); ++i)
    if (a.Days.Days()[i].Day != b.Days.Days()[i].Day || a.Days.Days()[i].Hits != b.Days.Days()[i].Hits) return false;
  const tv::LeftOut &l = a.Left, &m = b.Left;
  return a.Rules.Excludes == b.Rules.Excludes && a.Rules.NoCrawlers == b.Rules.NoCrawlers &&
         tv::StatusListText(a.Rules.Statuses) == tv::StatusListText(b.Rules.Statuses) && l.Excluded == m.Excluded &&
         l.Status == m.Status && l.Crawlers == m.Crawlers && l.Unreadable == m.Unreadable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tv::TakenResults taken;
  try {
    taken = tv::ParseResultsDocument(text);
  } catch (const tv::ResultsDocumentError& e) {
    FUZZ_CHECK(!e.Message().empty());
    return 0;
  }
  const tv::RunOutcome& outcome = taken.Outcome;
  int64_t files = 0, days = outcome.Days.Undated();
  for (const tv::FileHits& f : outcome.Files) files += f.Hits;
  for (const tv::DayCount& d : outcome.Days.Days()) days += d.Hits;
  FUZZ_CHECK(files == outcome.TotalHits && days == outcome.TotalHits);

  char* written = nullptr;
  size_t writtenSize = 0;
  std::FILE* stream = open_memstream(&written, &writtenSize);
  FUZZ_CHECK(stream != nullptr);
  {
    tv::ShownStream shown(stream);
    tv::JsonReport report(shown);
    report.SetCrawlerList(taken.CrawlerList);
    report.WriteHead(outcome, {});
    report.Finish(std::nullopt);
  }
  std::fclose(stream);
  const std::string document(written, writtenSize);
  std::free(written);
  const tv::TakenResults again = tv::ParseResultsDocument(document);
  FUZZ_CHECK(SameResults(outcome, again.Outcome));
  FUZZ_CHECK(again.CrawlerList == taken.CrawlerList);
  return 0;
}
