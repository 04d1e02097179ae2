/*
 * Reads a run's results back from JSON and takes them only when their figures agree with each
 * other. The text is read up to a size limit and parsed, then FromDocument fills a TakenResults
 * member by member, the small typed readers throwing ResultsDocumentError at the first value that
 * does not fit. ReadResultsDocument checks the range of days after that, puts the file's name
 * before the problem, and loads the crawler signatures last, because parsing leaves them empty.
 */
#include "cli/ResultsDocument.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "counting/FileOpen.h"
#include "counting/HitRules.h"
#include "platform/Text.h"

namespace tv {

namespace {

using nlohmann::json;

// Larger than the results of any real folder (a file's entry is some 40
// bytes: more than a million files), small enough to read whole: parsed, a
// document takes up to some 20 times its size in memory.
constexpr size_t kMaxDocumentBytes = size_t(64) << 20;

using BadDocument = ResultsDocumentError;

std::string ReadWhole(const std::string& path) {
  std::string text = ReadSmallFile(path, kMaxDocumentBytes);
  if (text.size() > kMaxDocumentBytes) throw BadDocument("it is larger than 64 MiB");
  return text;
}

const json& Member(const json& object, const char* name) {
  // A member that is there with the value null is found, so callers can tell null from missing.
  // The reference points into the document, which has to outlive it.
  const auto it = object.find(name);
  if (it == object.end()) throw BadDocument(std::string("it has no member \"") + name + "\"");
  return *it;
}

// A whole number from 0 to the largest 64-bit count.
int64_t Count(const json& value, const std::string& what) {
  // The parser keeps a number without a minus sign as unsigned. 9223372036854775808 is one too
  // large here; the next test also sees an integer, but read as int64_t it is negative, so it is
  // refused. 3.0 is a float and fails both.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
    return int64_t(value.get<uint64_t>());
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
  throw BadDocument(what + " is not a count");
}

int64_t Sum(int64_t a, int64_t b, const std::string& what) {
  // Subtracting keeps the test itself from overflowing. It needs b not below 0, which holds
  // because the callers pass values from Count.
  if (a > std::numeric_limits<int64_t>::max() - b) throw BadDocument(what + " add up past the largest count");
  return a + b;
}

const std::string& Text(const json& value, const std::string& what) {
  if (!value.is_string()) throw BadDocument(what + " is not a text");
  return value.get_ref<const std::string&>();
}

bool Flag(const json& value, const std::string& what) {
  if (!value.is_boolean()) throw BadDocument(what + " is not true or false");
  return value.get<bool>();
}

// A day as "YYYY-MM-DD" that a run's stamps can give (never the day 0, which
// stands for no date).
DayNumber Day(const json& value, const std::string& what) {
  const std::optional<DayNumber> day = value.is_string() ? ParseIsoDay(value.get<std::string>()) : std::nullopt;
  if (!day || *day == 0) throw BadDocument(what + " is not a day written YYYY-MM-DD");
  return *day;
}

// Standard base64 with padding, as the run writes name_base64.
std::string FromBase64(const std::string& text, const std::string& what) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) throw BadDocument(what + " is not base64");
  std::string out;
  for (size_t at = 0; at < text.size(); at += 4) {
    uint32_t group = 0;
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[at + k];
      const bool last = at + 4 == text.size();
      int d = digit(c);
      // "=" counts only in the last group, as its fourth character or as its third when the fourth
      // is "=" too: "QQ==" passes, "QQ=A" does not.
      if (c == '=' && last && k >= 2 && (k == 3 || text[at + 3] == '=')) {
        ++pad;
        d = 0;
      } else if (d < 0 || pad > 0) {
        throw BadDocument(what + " is not base64");
      }
      group = group << 6 | uint32_t(d);
    }
    // A group holds 24 bits, three bytes, less one for each "=". "QUI=" gives 16, 20, 8 and 0, so
    // group is 0x414200 and the two bytes 0x41 and 0x42 are written.
    for (size_t k = 0; k < 3 - pad; ++k) out += char((group >> (16 - 8 * k)) & 0xff);
  }
  return out;
}

TakenResults FromDocument(const json& doc) {
  if (!doc.is_object()) throw BadDocument("it is not a JSON object");
  TakenResults taken;
  RunOutcome& outcome = taken.Outcome;

  const json& files = Member(doc, "files");
  if (!files.is_array()) throw BadDocument("\"files\" is not a list");
  int64_t fileHits = 0;
  for (const json& file : files) {
    const std::string what = "file " + std::to_string(outcome.Files.size() + 1);
    if (!file.is_object()) throw BadDocument(what + " is not an object");
    FileHits hits;
    hits.Name = Text(Member(file, "name"), what + "'s name");
    // The exact bytes of a name that is not UTF-8.
    const auto base64 = file.find("name_base64");
    // The decoded bytes replace the name, but "name" has to be there as a text even so.
    if (base64 != file.end()) hits.Name = FromBase64(Text(*base64, what + "'s name_base64"), what + "'s name_base64");
    if (hits.Name.empty() || hits.Name.find('\0') != std::string::npos)
      throw BadDocument(what + "'s name is empty or holds a NUL");
    hits.Hits = Count(Member(file, "hits"), what + "'s hits");
    fileHits = Sum(fileHits, hits.Hits, "the files' hits");
    outcome.Files.push_back(std::move(hits));
  }
  outcome.TotalHits = Count(Member(doc, "total"), "\"total\"");
  if (outcome.TotalHits != fileHits) throw BadDocument("\"total\" is not the sum of the files' hits");

  const json& latest = Member(doc, "latest_date");
  if (!latest.is_null()) outcome.HighDate = DateValue(Day(latest, "\"latest_date\""));

  const json& days = Member(doc, "days");
  if (!days.is_array()) throw BadDocument("\"days\" is not a list");
  int64_t dayHits = 0;
  std::optional<DayNumber> previous;
  for (const json& entry : days) {
    if (!entry.is_object()) throw BadDocument("an entry of \"days\" is not an object");
    const DayNumber day = Day(Member(entry, "date"), "a date of \"days\"");
    // Strictly rising days rule out duplicates and leave previous, after the loop, as the latest
    // day, which the check of latest_date relies on.
    if (previous && day <= *previous) throw BadDocument("the days of \"days\" are not oldest first, each once");
    const int64_t hits = Count(Member(entry, "hits"), "the hits of " + IsoDayText(day));
    if (hits == 0) throw BadDocument("\"days\" holds a day without hits, " + IsoDayText(day));
    outcome.Days.AddDay(day, hits);
    dayHits = Sum(dayHits, hits, "the days' hits");
    previous = day;
  }
  const int64_t undated = Count(Member(doc, "undated"), "\"undated\"");
  outcome.Days.AddUndated(undated);
  // Both ways of splitting the hits must give one total: files with 5 and 7 hits and a total of 12
  // go with 10 dated hits and 2 undated.
  if (Sum(dayHits, undated, "the days' hits") != outcome.TotalHits)
    throw BadDocument("the days' hits and \"undated\" do not add up to \"total\"");
  // A run's latest date is its last day, unless that comes before 1899-12-31:
  // the dates before it are kept per day but never taken for the latest.
  if (previous && *previous < 0) {
    if (outcome.HighDate != 0)
      throw BadDocument("\"latest_date\" is not null, although no day of \"days\" comes after 1899-12-30");
  } else if ((outcome.HighDate != 0) != previous.has_value() ||
             (previous && DateValue(*previous) != outcome.HighDate)) {
    // Reached when only one of the two is there, or when they differ, as latest_date 2026-12-24
    // with a last day of 2026-12-23.
    throw BadDocument("\"latest_date\" is not the last of \"days\"");
  }

  const json& rules = Member(doc, "rules");
  if (!rules.is_object()) throw BadDocument("\"rules\" is not an object");
  HitRules& hitRules = outcome.Rules;
  // The parsers of single rules report a bad text as RuleError, which becomes a problem of the
  // document here. A BadDocument thrown inside passes this catch, as it is no RuleError.
  try {
    const json& status = Member(rules, "status");
    if (!status.is_null()) {
      hitRules.Statuses = ParseStatusList(Text(status, "the rules' status"));
      // null is how the document says that the rule is off. A text that yields no status would
      // look the same later, since an empty Statuses is taken as off.
      if (hitRules.Statuses.empty()) throw BadDocument("the rules' status holds no status");
    }
    const json& excludes = Member(rules, "exclude");
    if (!excludes.is_array()) throw BadDocument("the rules' exclude is not a list");
    for (const json& text : excludes) hitRules.Excludes.push_back(MakeExcludeText(Text(text, "an exclude text")));
  } catch (const RuleError& e) {
    throw BadDocument("its rules do not hold: " + e.Message());
  }
  hitRules.NoCrawlers = Flag(Member(rules, "no_crawlers"), "the rules' no_crawlers");
  const json& list = Member(rules, "crawler_list");
  // The list's name is read only with the rule on; with it off the member must still exist, but
  // its value is not looked at.
  if (hitRules.NoCrawlers) {
    if (list.is_null()) throw BadDocument("its rules leave crawlers out without naming the crawler list");
    taken.CrawlerList = Text(list, "the rules' crawler_list");
  }
  // Once this has passed, no repeats can have been left out, which is why any count of them is
  // refused below.
  if (Flag(Member(rules, "once_a_day"), "the rules' once_a_day"))
    throw BadDocument("it was counted once a day per visitor, and the visitors it counted are not in it");

  const json& left = Member(doc, "left_out");
  if (!left.is_object()) throw BadDocument("\"left_out\" is not an object");
  LeftOut& out = outcome.Left;
  out.Excluded = Count(Member(left, "excluded"), "\"left_out\" excluded");
  out.Status = Count(Member(left, "status"), "\"left_out\" status");
  out.Crawlers = Count(Member(left, "crawlers"), "\"left_out\" crawlers");
  out.Repeats = Count(Member(left, "repeats"), "\"left_out\" repeats");
  out.Unreadable = Count(Member(left, "unreadable"), "\"left_out\" unreadable");
  // A rule that is off leaves nothing out.
  if ((hitRules.Excludes.empty() && out.Excluded) || (hitRules.Statuses.empty() && out.Status) ||
      (!hitRules.NoCrawlers && out.Crawlers) || out.Repeats || (!hitRules.Any() && out.Unreadable))
    throw BadDocument("\"left_out\" counts hits left out by a rule that is off");
  return taken;
}

// A run with a range counts only the hits of its days.
void CheckWithin(const DayHits& hits, const DayRange& range) {
  if (hits.Undated()) throw BadDocument("it holds hits with no date, which '--since' and '--until' leave out");
  // The days went in oldest first, so the first and the last speak for all between them.
  const std::vector<DayCount>& days = hits.Days();
  if (days.empty()) return;
  if (days.front().Day < range.First)
    throw BadDocument("it holds hits of " + IsoDayText(days.front().Day) + ", a day '--since' leaves out");
  if (days.back().Day > range.Last)
    throw BadDocument("it holds hits of " + IsoDayText(days.back().Day) + ", a day '--until' leaves out");
}

}  // namespace

TakenResults ParseResultsDocument(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    throw BadDocument("it is not JSON (" + std::string(e.what()) + ")");
  }
  return FromDocument(doc);
}

TakenResults ReadResultsDocument(const std::string& path, const std::optional<DayRange>& days) {
  const std::string name = "The results file \"" + path + "\"";
  TakenResults taken;
  try {
    taken = ParseResultsDocument(ReadWhole(path));
    if (days) CheckWithin(taken.Outcome.Days, *days);
  } catch (const FileError& e) {
    throw Error(name + " cannot be read: " + e.Message());
  } catch (const BadDocument& bad) {
    throw Error(name + " cannot be used: " + bad.Message());
  }
  // Loaded only for a document that has passed, and outside the try above so that a failing list
  // gets its own message instead of one about the document.
  if (taken.Outcome.Rules.NoCrawlers) {
    try {
      taken.Outcome.Rules.Crawlers = ReadCrawlerList(taken.CrawlerList);
    } catch (const RuleError& e) {
      throw Error(name + " names a crawler list that cannot be used: " + e.Message());
    }
  }
  return taken;
}

}  // namespace tv
