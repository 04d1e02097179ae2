#include "cli/JsonReport.h"

#include <cinttypes>
#include <nlohmann/json.hpp>

#include "cli/PeriodTable.h"
#include "platform/DateText.h"
#include "platform/Text.h"

namespace tv {

namespace {

// A JSON string of printable ASCII only: every control character and every
// character past ASCII (DEL included) as a \u escape, so that the document
// reads the same in any character set and nothing in it acts on a terminal.
// Bytes that are not UTF-8 become U+FFFD; `exact` then says the string is not
// the text itself.
std::string JsonString(const std::string& text, bool* exact = nullptr) {
  using nlohmann::json;
  if (exact) *exact = true;
  try {
    return json(text).dump(-1, ' ', true, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    if (exact) *exact = false;
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// Standard base64 with padding, the exact bytes of a name that is not UTF-8
// (`base64 -d` takes it back); a dozen lines, so no library for it.
std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string IsoDateJson(DateValue date) {
  static const DateFormat iso = DateFormatFromLocalePattern("%Y-%m-%d");
  std::string text = FormatDate(iso, date);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

}  // namespace

std::string FileNameJsonMembers(const std::string& name) {
  bool exact = true;
  std::string members = "\"name\":" + JsonString(name, &exact);
  if (!exact) members += ",\"name_base64\":\"" + Base64(name) + "\"";
  return members;
}

std::string SavedValuesJson(const SavedValues& v) {
  const std::string date = v.Date == 0 ? std::string("null") : IsoDateJson(v.Date);
  return "{\"date\":" + date + FormatText(",\"count\":%" PRId64 "}", v.Count);
}

std::string RulesJsonMembers(const HitRules& rules, const std::string& crawlerList, const LeftOut& left) {
  std::string members = "\"rules\":{\"status\":";
  members += rules.Statuses.empty() ? std::string("null") : JsonString(StatusListText(rules.Statuses));
  members += ",\"exclude\":[";
  for (size_t i = 0; i < rules.Excludes.size(); ++i) {
    if (i) members += ',';
    members += JsonString(rules.Excludes[i]);
  }
  members += rules.NoCrawlers ? "],\"no_crawlers\":true" : "],\"no_crawlers\":false";
  members += ",\"crawler_list\":";
  members += rules.NoCrawlers && !crawlerList.empty() ? JsonString(crawlerList) : std::string("null");
  members += rules.OnceADay ? ",\"once_a_day\":true}" : ",\"once_a_day\":false}";
  members += FormatText(",\"left_out\":{\"excluded\":%" PRId64 ",\"status\":%" PRId64 ",\"crawlers\":%" PRId64
                        ",\"repeats\":%" PRId64 ",\"unreadable\":%" PRId64 "}",
                        left.Excluded, left.Status, left.Crawlers, left.Repeats, left.Unreadable);
  return members;
}

void JsonReport::WriteHead(const RunOutcome& outcome, const SavedValues& before) {
  if (headWritten_) return;
  headWritten_ = true;
  before_ = before;
  std::string head = "{\"files\":[";
  for (size_t i = 0; i < outcome.Files.size(); ++i) {
    head += i ? ",{" : "{";
    head += FileNameJsonMembers(outcome.Files[i].Name);
    head += FormatText(",\"hits\":%" PRId64 "}", outcome.Files[i].Hits);
  }
  head += FormatText("],\"total\":%" PRId64 ",\"latest_date\":", outcome.TotalHits);
  head += outcome.HighDate > 0 ? IsoDateJson(outcome.HighDate) : std::string("null");
  head += ',';
  head += DaysJsonMembers(outcome.Days);
  head += ',' + RulesJsonMembers(outcome.Rules, crawlerList_, outcome.Left);
  if (outcome.PieceEndsFile) head += *outcome.PieceEndsFile ? ",\"ends_file\":true" : ",\"ends_file\":false";
  head += ",\"saved_before\":" + SavedValuesJson(before) + ",";
  out_.WriteAsIs(head);
}

void JsonReport::Finish(const std::optional<SavedValues>& written, const std::string* error) {
  if (!headWritten_) return;
  std::string tail = written ? "\"saved\":true" : "\"saved\":false";
  tail += ",\"saved_after\":" + SavedValuesJson(written ? *written : before_);
  if (error) tail += ",\"error\":" + JsonString(*error);
  tail += "}\n";
  out_.WriteAsIs(tail);
}

}  // namespace tv
