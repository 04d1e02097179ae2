// Which hits count as downloads: rules a hit line must pass besides holding
// the match texts, and what each rule left out. Every rule is off by default;
// with none on, a run counts exactly as without this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "counting/TextSet.h"
#include "platform/Errors.h"

namespace tv {

// A status list, an exclude text or a crawler list that cannot be used; the
// message says which and why.
class RuleError : public Error {
 public:
  using Error::Error;
};

// Statuses First..Last, both inclusive.
struct StatusSpan {
  int First = 0, Last = 0;
  bool operator==(const StatusSpan&) const = default;
};

struct HitRules {
  // A hit counts only with a status in one of these; empty: any status, and
  // the status is not read.
  std::vector<StatusSpan> Statuses;
  // A hit line holding any of these does not count: upper-cased, trimmed,
  // none empty (the match texts' comparison).
  std::vector<std::string> Excludes;
  // A hit whose user agent holds any of these signatures does not count:
  // upper-cased, trimmed, none empty. Used only with NoCrawlers.
  bool NoCrawlers = false;
  std::vector<std::string> Crawlers;
  // A visitor (client and user agent) counts at most once per day; undated
  // hits each count.
  bool OnceADay = false;

  bool Any() const { return !Statuses.empty() || !Excludes.empty() || NoCrawlers || OnceADay; }
};

// A hit record longer than this is not read for its fields or searched for
// exclude texts: with any rule on it is left out as unreadable, so that a line
// of any length takes bounded memory.
inline constexpr size_t kMaxRuledRecord = size_t(16) << 20;

// The hits each rule left out. A hit is left out by the first rule it fails,
// in this order: a record too long to read, an exclude text, an unreadable
// status (with a status list), the status list, a crawler, a repeat of a
// visitor already counted that day.
struct LeftOut {
  int64_t Excluded = 0;
  int64_t Status = 0;
  int64_t Crawlers = 0;
  int64_t Repeats = 0;
  int64_t Unreadable = 0;

  void Add(const LeftOut& other);
  void Subtract(const LeftOut& other);
  int64_t Total() const;
  bool operator==(const LeftOut&) const = default;
};

// "200,206", "200-299", "2xx" and lists of them, spaces around the items
// allowed; statuses are 100 to 999; a blank text gives no list. The items
// keep their order and are not merged. Throws RuleError naming the bad item.
std::vector<StatusSpan> ParseStatusList(std::string_view text);
// The list as ParseStatusList reads it back: "200,206", "200-204", and a
// whole class as "2xx".
std::string StatusListText(const std::vector<StatusSpan>& spans);

// An exclude text as the run compares it: upper-cased and trimmed. Throws
// RuleError for one that is empty then, or holds a CR, LF or byte 26 (no
// record can hold it).
std::string MakeExcludeText(std::string_view typed);

// The signatures of a crawler list file's text: one a line, upper-cased and
// trimmed; empty lines and lines starting with "#" are skipped.
std::vector<std::string> ParseCrawlerList(std::string_view fileText);
// The list at path; throws RuleError naming the file when it cannot be read,
// is no text (holds a NUL byte) or holds no signature.
std::vector<std::string> ReadCrawlerList(const std::string& path);
// The list installed with the program.
std::string DefaultCrawlerListPath();

// "Left out: 3 excluded, 12 by status, 9 crawlers, 31 repeats, 0 unreadable":
// one item per rule in force, in the order of LeftOut, and the unreadable
// whenever any rule is ("1 crawler", "1 repeat" for one); empty without rules.
std::string LeftOutLine(const HitRules& rules, const LeftOut& left);
// A short line of the rules in force ("Rules: status 200,206; 2 exclude
// texts; no crawlers; once a day"), empty without rules.
std::string RulesSummary(const HitRules& rules);

// The rules as a run applies them, their texts made ready for the search.
struct RuleSet {
  explicit RuleSet(HitRules rules)
      : Rules(std::move(rules)),
        Excludes(Rules.Excludes),
        Crawlers(Rules.NoCrawlers ? Rules.Crawlers : std::vector<std::string>{}) {}
  HitRules Rules;
  TextSet Excludes, Crawlers;
};

// The rules as typed and kept: by the window's dialog, in the settings file
// and by the command line's options.
struct RuleTexts {
  std::string Statuses;               // a status list; blank: off
  std::vector<std::string> Excludes;  // as typed; blank ones are dropped
  bool NoCrawlers = false;
  std::string CrawlerList;  // a crawler list file; blank: the installed one
  bool OnceADay = false;
  bool operator==(const RuleTexts&) const = default;
};

// The rules the texts give: the status list parsed, the exclude texts made,
// and with NoCrawlers the crawler list read. Throws RuleError.
HitRules MakeRules(const RuleTexts& texts);

}  // namespace tv
