#include "cli/RunRules.h"

#include "platform/Text.h"
#include "state/Settings.h"

namespace tv {

namespace {

bool Blank(const std::string& text) { return TrimBlanks(text).empty(); }

RuleError NamingEntry(const RuleError& e, const std::string& entry, const std::string& iniFileName) {
  std::string message = e.Message();
  if (!message.empty() && message.back() == '.') message.pop_back();
  return RuleError(message + " (the entry " + entry + " of " + iniFileName + ")");
}

// MakeRules over one rule of the settings file; a failure names its entry.
void CheckEntry(const RuleTexts& rule, const std::string& entry, const std::string& iniFileName) {
  try {
    MakeRules(rule);
  } catch (const RuleError& e) {
    throw NamingEntry(e, entry, iniFileName);
  }
}

}  // namespace

RuleTexts RuleTextsFor(const CliOptions& options, const RuleTexts& settings) {
  RuleTexts texts = options.RulesOff ? RuleTexts{} : settings;
  if (options.Status) texts.Statuses = *options.Status;
  if (options.Excludes) texts.Excludes = *options.Excludes;
  if (options.NoCrawlers) texts.NoCrawlers = true;
  if (options.CrawlerList) texts.CrawlerList = *options.CrawlerList;
  if (options.OnceADay) texts.OnceADay = true;
  return texts;
}

CountRules MakeCountRules(const CliOptions& options, const RuleTexts& settings, const std::string& iniFileName) {
  const RuleTexts texts = RuleTextsFor(options, settings);
  if (options.CrawlerList && !texts.NoCrawlers)
    throw RulesUsageError(
        std::string("option '--crawler-list' names the crawlers to leave out, but they are not left out") +
        (options.RulesOff && settings.NoCrawlers ? " ('--rules-off' drops the settings file's rule)" : "") +
        "; add '--no-crawlers'");
  // The option values were checked as they were read; what fails now comes
  // from the settings file or is the crawler list.
  const bool fromSettings = !options.RulesOff;
  if (fromSettings && !options.Status && !Blank(texts.Statuses)) {
    RuleTexts status;
    status.Statuses = texts.Statuses;
    CheckEntry(status, "Status", iniFileName);
  }
  if (fromSettings && !options.Excludes)
    for (size_t i = 0; i < texts.Excludes.size(); ++i) {
      if (Blank(texts.Excludes[i])) continue;  // no rule, as MakeRules takes it
      try {
        MakeExcludeText(texts.Excludes[i]);
      } catch (const RuleError& e) {
        // Empty entries hold no text: the entry is found by its text's place.
        throw NamingEntry(e, ExcludeEntryName(iniFileName, i), iniFileName);
      }
    }
  CountRules made;
  try {
    made.Rules = MakeRules(texts);
  } catch (const RuleError& e) {
    if (!fromSettings || options.CrawlerList || Blank(texts.CrawlerList)) throw;
    throw NamingEntry(e, "Crawlerlist", iniFileName);
  }
  if (made.Rules.NoCrawlers) made.CrawlerList = Blank(texts.CrawlerList) ? DefaultCrawlerListPath() : texts.CrawlerList;
  return made;
}

}  // namespace tv
