// The results of a count run as one JSON document on one line: files (name,
// hits), total, latest_date, days, undated, rules, left_out, ends_file (only
// for a piece of a file), saved_before, saved, saved_after, and error when the run failed after the first part went
// out. Every member but error is always there, so that the shape is the same
// whatever the run.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cli/Terminal.h"
#include "counting/CountRun.h"
#include "state/Settings.h"

namespace tv {

// {"date": "YYYY-MM-DD", "count": N}; the saved date 0 is no date: null, as
// for a run's latest date.
std::string SavedValuesJson(const SavedValues& v);

// "name": the name as a JSON string, and "name_base64": its exact bytes when
// they are not UTF-8 (the string then holds U+FFFD in their place); members of
// a file's object.
std::string FileNameJsonMembers(const std::string& name);

// "rules": {"status": "200,206" or null, "exclude": [texts as compared],
// "no_crawlers", "crawler_list": the list's path or null, "once_a_day"}, and
// "left_out": {"excluded", "status", "crawlers", "repeats", "unreadable"}, 0
// for a rule that is off; two members of the document.
std::string RulesJsonMembers(const HitRules& rules, const std::string& crawlerList, const LeftOut& left);

class JsonReport {
 public:
  explicit JsonReport(ShownStream& out) : out_(out) {}

  // The crawler list the run's rules were read from, shown with them.
  void SetCrawlerList(std::string path) { crawlerList_ = std::move(path); }

  // The first part, up to the saved values before any save; written once and
  // checked before the question, so that results a job never receives are
  // not saved.
  void WriteHead(const RunOutcome& outcome, const SavedValues& before);
  bool HeadWritten() const { return headWritten_; }
  // The rest, after WriteHead: whether the values were saved (`written`) and
  // the values after. With an error the document ends saying so; without a
  // first part nothing is written, so standard output never holds half a
  // document.
  void Finish(const std::optional<SavedValues>& written, const std::string* error = nullptr);

 private:
  ShownStream& out_;
  bool headWritten_ = false;
  SavedValues before_;
  std::string crawlerList_;
};

}  // namespace tv
