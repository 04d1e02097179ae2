// The hit rules of a count: the settings file's, with the rules given as
// options over them.
#pragma once

#include <string>

#include "cli/Options.h"
#include "counting/HitRules.h"
#include "platform/Errors.h"

namespace tv {

// A crawler list named while crawlers are not left out: bad usage.
class RulesUsageError : public Error {
 public:
  using Error::Error;
};

struct CountRules {
  HitRules Rules;
  std::string CrawlerList;  // the crawler list read, with Rules.NoCrawlers; else empty
};

// The settings file's rule texts (none with --rules-off), each rule given as
// an option replacing that rule: --status the status list, the --exclude
// texts all the exclude texts, --no-crawlers and --once-a-day turning theirs
// on, --crawler-list the list.
RuleTexts RuleTextsFor(const CliOptions& options, const RuleTexts& settings);

// The rules of RuleTextsFor made. Throws RulesUsageError for --crawler-list
// while crawlers are not left out, and RuleError for a rule that cannot be
// used: one taken from the settings file names its entry and iniFileName.
CountRules MakeCountRules(const CliOptions& options, const RuleTexts& settings, const std::string& iniFileName);

}  // namespace tv
