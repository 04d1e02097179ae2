/*
 * Turns rule texts as typed into a HitRules value, and turns rules and left-out counts back into
 * short report lines. MakeRules drives the first half: it parses the status list, prepares each
 * exclude text and, when crawlers are to be left out, reads a signature list from the given or the
 * default path. A text that cannot be used throws RuleError, so a caller gets a whole set of rules
 * or none. LeftOutLine and RulesSummary only read a finished HitRules, and no state is kept
 * between calls.
 */
#include "counting/HitRules.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <optional>
#include <unordered_set>

#include "counting/FileOpen.h"
#include "platform/Text.h"

namespace tv {

// A counter added to LeftOut has to be named here, in Subtract and in Total; one forgotten drops
// out of the sums without a compile error.
void LeftOut::Add(const LeftOut& other) {
  Excluded += other.Excluded;
  Status += other.Status;
  Crawlers += other.Crawlers;
  Repeats += other.Repeats;
  Unreadable += other.Unreadable;
}

// The counters are signed and not clamped, so taking away more than was added leaves a negative
// count.
void LeftOut::Subtract(const LeftOut& other) {
  Excluded -= other.Excluded;
  Status -= other.Status;
  Crawlers -= other.Crawlers;
  Repeats -= other.Repeats;
  Unreadable -= other.Unreadable;
}

int64_t LeftOut::Total() const { return Excluded + Status + Crawlers + Repeats + Unreadable; }

namespace {

// ParseStatusItem's error text spells these bounds out by hand, so the two change together.
constexpr int kFirstStatus = 100, kLastStatus = 999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a text of decimal digits only, INT_MAX for one too long to be
// any status; nullopt for anything else.
std::optional<int> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    // Below the limit the result is at most 999999999, which fits an int; one more digit gives
    // INT_MAX, which is over the limit and so stays. The loop still runs on, so a letter after
    // many digits gives nullopt. Leading zeros are harmless: "0200" is 200.
    value = value > 99999999 ? INT_MAX : value * 10 + (c - '0');
  }
  return value;
}

bool IsStatus(int n) { return n >= kFirstStatus && n <= kLastStatus; }

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out += '"';
  return out;
}

StatusSpan ParseStatusItem(std::string_view item) {
  const auto outside = [&] {
    return RuleError("The status list item " + Quoted(item) + " is not a status from 100 to 999");
  };
  // A class: one digit and "xx".
  if (item.size() == 3 && IsDigit(item[0]) && AsciiUpper(item[1]) == 'X' && AsciiUpper(item[2]) == 'X') {
    // "2xx" gives 200 to 299. "0xx" gives 0, which the next line refuses, and "9xx" ends exactly
    // at 999.
    const int first = (item[0] - '0') * 100;
    if (!IsStatus(first)) throw outside();
    return {first, first + 99};
  }
  std::optional<int> first, last;
  // Split at the first dash: "200-204-206" leaves "204-206" as its second half and "-200" an empty
  // first half, and Digits refuses both.
  if (const size_t dash = item.find('-'); dash != std::string_view::npos) {
    first = Digits(TrimBlanks(item.substr(0, dash)));
    last = Digits(TrimBlanks(item.substr(dash + 1)));
  } else {
    first = last = Digits(item);
  }
  // The form is tested before the bounds, so "abc" and "99" get different messages and both values
  // exist when they are read below.
  if (!first || !last) {
    throw RuleError("The status list item " + Quoted(item) +
                    " is not a status, a range like 200-299 or a class like 2xx");
  }
  if (!IsStatus(*first) || !IsStatus(*last)) throw outside();
  if (*first > *last)
    throw RuleError("The status list item " + Quoted(item) + " is a range that ends before it starts");
  return {*first, *last};
}

}  // namespace

std::vector<StatusSpan> ParseStatusList(std::string_view text) {
  std::vector<StatusSpan> spans;
  if (TrimBlanks(text).empty()) return spans;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item =
        TrimBlanks(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // This also catches a comma at the end: after "200," start equals the text's size, where
    // substr still gives an empty view.
    if (item.empty()) throw RuleError("The status list " + Quoted(TrimBlanks(text)) + " has an empty item");
    spans.push_back(ParseStatusItem(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return spans;
}

std::string StatusListText(const std::vector<StatusSpan>& spans) {
  std::string text;
  for (const StatusSpan& s : spans) {
    if (!text.empty()) text += ',';
    if (s.First == s.Last) {
      text += FormatText("%d", s.First);
    } else if (s.First % 100 == 0 && s.Last == s.First + 99 && IsStatus(s.First)) {
      // A class comes out the same however it was typed: "200-299" and "2xx" are both written
      // "2xx", while "200-298" stays a range.
      text += FormatText("%dxx", s.First / 100);
    } else {
      text += FormatText("%d-%d", s.First, s.Last);
    }
  }
  return text;
}

std::string MakeExcludeText(std::string_view typed) {
  std::string text(TrimBlanks(AsciiUpperText(typed)));
  if (text.empty()) throw RuleError("An exclude text cannot be blank");
  if (text.find_first_of("\r\n\x1a") != std::string::npos) {
    throw RuleError("An exclude text cannot hold a line break or byte 26: no log line holds one");
  }
  return text;
}

std::vector<std::string> ParseCrawlerList(std::string_view fileText) {
  // A byte order mark a text editor may have put first is no part of the
  // first signature.
  if (fileText.substr(0, 3) == "\xef\xbb\xbf") fileText.remove_prefix(3);
  std::vector<std::string> signatures;
  // Each signature once, looked up in a set: a long list takes linear time.
  std::unordered_set<std::string> seen;
  size_t start = 0;
  // A last line without a line feed sets start to size + 1, which ends the loop; after a closing
  // line feed one more, empty line is read and skipped.
  while (start <= fileText.size()) {
    size_t eol = fileText.find('\n', start);
    if (eol == std::string_view::npos) eol = fileText.size();
    const std::string_view line = TrimBlanks(fileText.substr(start, eol - start));
    if (!line.empty() && line[0] != '#') {
      std::string signature = AsciiUpperText(line);
      // The set takes a copy, so the signature is still whole when it is moved into the list,
      // which keeps the order of first appearance.
      if (seen.insert(signature).second) signatures.push_back(std::move(signature));
    }
    start = eol + 1;
  }
  return signatures;
}

namespace {

// A crawler list is a short text; anything far larger is not one.
constexpr size_t kMaxCrawlerListBytes = size_t(16) << 20;

}  // namespace

std::vector<std::string> ReadCrawlerList(const std::string& path) {
  const std::string name = "The crawler list " + Quoted(path);
  std::string text;
  try {
    text = ReadSmallFile(path, kMaxCrawlerListBytes);
  } catch (const FileError& e) {
    throw RuleError(name + " cannot be read: " + e.Message());
  }
  // ReadSmallFile returns at most one byte over the bound, so a file of exactly 16 MiB passes and
  // a larger one shows here without being read whole.
  if (text.size() > kMaxCrawlerListBytes) throw RuleError(name + " is too large (over 16 MiB)");
  // A compressed or other binary file would give signatures of random bytes,
  // some short enough to take most browsers for crawlers.
  if (text.find('\0') != std::string::npos) throw RuleError(name + " is not a text file: it holds a NUL byte");
  std::vector<std::string> signatures = ParseCrawlerList(text);
  // A list of nothing but comments would otherwise turn the rule on with nothing to leave out.
  if (signatures.empty()) throw RuleError(name + " holds no signature");
  return signatures;
}

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder of the running program, without its last separator; empty when
// it cannot be told.
std::string ProgramFolder() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a full buffer may hold only part of it and
  // counts as not known.
  if (n <= 0 || size_t(n) >= buffer.size()) return {};
  buffer.resize(size_t(n));
  const size_t slash = buffer.rfind('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

// "/usr/bin" -> "/usr": the folder above, or "" above the root.
std::string ParentFolder(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace

std::string DefaultCrawlerListPath() {
  // A program in "/usr/bin" gives "/usr/share/tallyvane/crawlers.txt".
  const std::string installed = ParentFolder(ProgramFolder()) + "/share/tallyvane/crawlers.txt";
#ifdef TALLYVANE_SOURCE_CRAWLER_LIST
  // A program run from its build tree takes the source tree's list.
  if (!IsRegularFile(installed) && IsRegularFile(TALLYVANE_SOURCE_CRAWLER_LIST)) return TALLYVANE_SOURCE_CRAWLER_LIST;
#endif
  // Returned even when no such file exists; ReadCrawlerList then fails with this path in its
  // message.
  return installed;
}

namespace {

// Only 1 takes the singular, so zero reads "0 crawlers".
std::string Count(int64_t n, const char* one, const char* many) {
  return FormatText("%" PRId64 " %s", n, n == 1 ? one : many);
}

}  // namespace

std::string LeftOutLine(const HitRules& rules, const LeftOut& left) {
  if (!rules.Any()) return {};
  std::vector<std::string> items;
  if (!rules.Excludes.empty()) items.push_back(Count(left.Excluded, "excluded", "excluded"));
  if (!rules.Statuses.empty()) items.push_back(Count(left.Status, "by status", "by status"));
  if (rules.NoCrawlers) items.push_back(Count(left.Crawlers, "crawler", "crawlers"));
  if (rules.OnceADay) items.push_back(Count(left.Repeats, "repeat", "repeats"));
  items.push_back(Count(left.Unreadable, "unreadable", "unreadable"));
  std::string line = "Left out: ";
  for (size_t i = 0; i < items.size(); ++i) line += (i ? ", " : "") + items[i];
  return line;
}

std::string RulesSummary(const HitRules& rules) {
  if (!rules.Any()) return {};
  std::vector<std::string> items;
  if (!rules.Statuses.empty()) items.push_back("status " + StatusListText(rules.Statuses));
  if (!rules.Excludes.empty()) {
    items.push_back(Count(int64_t(rules.Excludes.size()), "exclude text", "exclude texts"));
  }
  if (rules.NoCrawlers) items.push_back("no crawlers");
  if (rules.OnceADay) items.push_back("once a day");
  std::string line = "Rules: ";
  for (size_t i = 0; i < items.size(); ++i) line += (i ? "; " : "") + items[i];
  return line;
}

HitRules MakeRules(const RuleTexts& texts) {
  HitRules rules;
  rules.Statuses = ParseStatusList(texts.Statuses);
  for (const std::string& typed : texts.Excludes) {
    // Blank texts are dropped before MakeExcludeText, which would throw for them.
    if (TrimBlanks(typed).empty()) continue;
    std::string text = MakeExcludeText(typed);
    // The prepared texts are compared, so "bot" and " BOT " become one rule and RulesSummary
    // counts them once.
    if (std::find(rules.Excludes.begin(), rules.Excludes.end(), text) == rules.Excludes.end()) {
      rules.Excludes.push_back(std::move(text));
    }
  }
  rules.NoCrawlers = texts.NoCrawlers;
  // With the rule off the list file is not opened, so a bad path cannot fail a run that does not
  // use it.
  if (texts.NoCrawlers) {
    rules.Crawlers =
        ReadCrawlerList(TrimBlanks(texts.CrawlerList).empty() ? DefaultCrawlerListPath() : texts.CrawlerList);
  }
  rules.OnceADay = texts.OnceADay;
  return rules;
}

}  // namespace tv
