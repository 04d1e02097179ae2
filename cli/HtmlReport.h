// The run's report page: one self-contained HTML5 file with the run's texts
// and hit rules, its per-file table, the total and latest date, what the rules
// left out, and charts of the hits per day and per month as inline SVG. It holds no script and loads nothing: its
// Content-Security-Policy allows inline styles and data: images only.
#pragma once

#include <string>
#include <vector>

#include "counting/CountRun.h"

namespace tv {

// The page's bytes. Names and texts are HTML-escaped; bytes that are not
// UTF-8 show as U+FFFD and control characters as their visible pictures.
// The rules shown are those the outcome counted by; crawlerList: the crawler
// list they were read from.
std::string HtmlReportPage(const RunRequest& request, const RunOutcome& outcome, const std::string& crawlerList = {});

// Writes the page to fileName whole or not at all: a temporary in the target
// folder, synced, then renamed over the name. Throws SettingsError "Unable to
// write to FILE" when it cannot, also when fileName is one of `keep` (the
// settings file, the ledger), the crawler list or one of the run's own logs;
// the file that was there is left as it was.
void WriteHtmlReport(const std::string& fileName, const RunRequest& request, const RunOutcome& outcome,
                     const std::vector<std::string>& keep, const std::string& crawlerList = {});

// The text as it may stand in HTML: & < > " ' escaped, bytes that are not
// UTF-8 as U+FFFD, C0 controls and DEL as their pictures (U+2400...), C1
// controls and noncharacters as U+FFFD, so that the page has no parse error.
std::string HtmlText(const std::string& bytes);

}  // namespace tv
