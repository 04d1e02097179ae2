// The results of a run made elsewhere, read back from the JSON document that
// --json writes (or that a merge of several runs wrote in that form), so that
// they are shown and saved as that run's own would be.
#pragma once

#include <optional>
#include <string>

#include "counting/CountRun.h"
#include "platform/Errors.h"

namespace tv {

struct TakenResults {
  // Files, TotalHits, HighDate, Days, Rules (with the crawler list's
  // signatures) and Left; nothing else of a run.
  RunOutcome Outcome;
  std::string CrawlerList;  // the list the rules name, with Rules.NoCrawlers
};

// What is wrong with a document of results, without the file's name.
class ResultsDocumentError : public Error {
 public:
  using Error::Error;
};

// The document's text read as ReadResultsDocument reads a file's, but for
// the crawler list's signatures, which are left empty. Throws
// ResultsDocumentError.
TakenResults ParseResultsDocument(const std::string& text);

// Reads the document at path: files (name, or the exact bytes of
// name_base64, and hits), total, latest_date, days, undated, rules and
// left_out; other members are not read. Throws Error naming the file when it
// cannot be read, is not such a document, does not add up (the total is the
// files' hits and the days' with the undated), counts by the once-a-day rule
// (its visitors are not in it), or names a crawler list that cannot be read;
// with `days`, also when it holds hits that a run with that range leaves out
// (the files' hits cannot be taken apart by day).
TakenResults ReadResultsDocument(const std::string& path, const std::optional<DayRange>& days = std::nullopt);

}  // namespace tv
