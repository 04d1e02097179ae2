/*
 * Builds a folder of access logs together with the counts a correct report must show for them, and
 * turns a report page back into a flat list of elements to compare with those counts.
 * WriteKnownLogs fills the files and the expected sums from one table, so the two cannot drift
 * apart. ParsePage walks the text once and keeps a stack of open elements to set each Parent and
 * Text; a fault becomes a test failure, not an exception. ElementsOf then picks elements from that
 * list, and DayOf turns their dates into numbers for arithmetic.
 */
#include "tests/cli/ReportPage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "tests/support/Files.h"

namespace tv::test {

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A hit stamped on the YYYY-MM-DD day.
std::string HitOn(const std::string& iso) {
  const std::string month = kMonths[std::stoi(iso.substr(5, 2)) - 1];
  // One second before midnight at +0100: the expected day is the one written in the stamp, so
  // shifting the time to a zone further east would put the hit on the next day and fail the
  // comparison.
  return "10.0.0.1 - - [" + iso.substr(8, 2) + "/" + month + "/" + iso.substr(0, 4) +
         ":23:59:59 +0100] \"GET /vadevid.exe/ HTTP/1.1\" 200 512\n";
}

// Decodes in one pass, so text made by decoding is not decoded again: &amp;amp; gives &amp;, not
// &. An unknown entity or a lone & adds a failure and stays in the text as it is.
std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    const std::string entity = end == std::string::npos ? "" : text.substr(i, end - i + 1);
    if (entity == "&amp;")
      out += '&';
    else if (entity == "&lt;")
      out += '<';
    else if (entity == "&gt;")
      out += '>';
    else if (entity == "&quot;")
      out += '"';
    else if (entity == "&#39;")
      out += '\'';
    else {
      ADD_FAILURE() << "an entity the page does not use: " << text.substr(i, 12);
      out += '&';
      continue;
    }
    i = end;
  }
  return out;
}

bool IsVoid(const std::string& name) {
  static const std::set<std::string> kVoid{"meta", "link", "br", "img", "hr", "input", "base", "col", "wbr"};
  return kVoid.count(name) != 0;
}

}  // namespace

KnownLogs WriteKnownLogs(const std::string& folder) {
  struct Hits {
    std::string File, Shown, Day;  // Day empty: undated
    int64_t Count;
  };
  const std::string bad = "bad\xff\x01na\xc3\xa9me.log";
  const std::string badShown = "bad\xef\xbf\xbd\xe2\x90\x81na\xc3\xa9me.log";
  const std::vector<Hits> hits{
      {"a.log", "a.log", "2023-10-05", 2},
      {"a.log", "a.log", "2023-12-30", 1},
      {"a.log", "a.log", "2023-12-31", 2},
      {"a.log", "a.log", "2024-01-01", 3},
      {"a.log", "a.log", "2024-02-28", 1},
      {"a.log", "a.log", "2024-02-29", 4},
      {"a.log", "a.log", "2024-03-01", 1},
      {"a.log", "a.log", "", 1},
      {"<script>.log", "<script>.log", "2023-12-31", 1},
      {"<script>.log", "<script>.log", "2024-05-05", 2},
      {"o'b\"&amp;.log", "o'b\"&amp;.log", "2024-02-29", 1},
      {bad, badShown, "2025-01-01", 1},
      {"none.log", "none.log", "", 0},
  };
  KnownLogs known;
  std::map<std::string, std::string> bytes;
  for (const Hits& h : hits) {
    std::string& text = bytes[h.File];
    // A line that is no hit opens each row, so none.log exists with text in it but has 0 hits.
    text += "10.0.0.2 - - [01/Jan/2024:00:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 1\n";
    for (int64_t i = 0; i < h.Count; ++i)
      text += h.Day.empty() ? "GET /vadevid.exe/ HTTP/1.1 with no date\n" : HitOn(h.Day);
    known.Files[h.Shown] += h.Count;
    known.Total += h.Count;
    // Files already has its entry of 0 by now; going on would give a dated row a day with 0 hits,
    // which the page is not expected to draw.
    if (h.Count == 0) continue;
    if (h.Day.empty()) {
      known.Undated += h.Count;
      continue;
    }
    known.Days[h.Day] += h.Count;
    known.Months[h.Day.substr(0, 7)] += h.Count;
    // YYYY-MM-DD sorts as text in date order, so the larger string is the later day.
    known.Latest = std::max(known.Latest, h.Day);
  }
  for (const auto& [name, text] : bytes) WriteFile(folder + name, text);
  return known;
}

std::vector<Element> ParsePage(const std::string& page) {
  std::vector<Element> elements;
  std::vector<int> open;
  size_t at = 0;
  // Adds the text up to end to the innermost open element; a child's text stays out of its parent,
  // and text outside any element is dropped.
  const auto text = [&](size_t end) {
    if (!open.empty()) elements[size_t(open.back())].Text += Decoded(page.substr(at, end - at));
  };
  while (at < page.size()) {
    const size_t lt = page.find('<', at);
    if (lt == std::string::npos) {
      text(page.size());
      break;
    }
    text(lt);
    if (page.compare(lt, 9, "<!DOCTYPE") == 0 || page.compare(lt, 4, "<!--") == 0) {
      const size_t gt = page.find('>', lt);
      if (gt == std::string::npos) break;
      at = gt + 1;
      continue;
    }
    if (page.compare(lt, 2, "</") == 0) {
      const size_t gt = page.find('>', lt);
      const std::string name = page.substr(lt + 2, gt - lt - 2);
      // Only the innermost open element may close; after a mismatch the Parent values that follow
      // would be wrong, so reading stops here.
      if (open.empty() || elements[size_t(open.back())].Name != name) {
        ADD_FAILURE() << "</" << name << "> closes "
                      << (open.empty() ? std::string("nothing") : "<" + elements[size_t(open.back())].Name + ">")
                      << " at " << lt;
        return elements;
      }
      open.pop_back();
      at = gt + 1;
      continue;
    }
    Element e;
    e.Parent = open.empty() ? -1 : open.back();
    size_t i = lt + 1;
    while (i < page.size() && page[i] != ' ' && page[i] != '>' && page[i] != '/' && page[i] != '\n')
      e.Name += page[i++];
    for (char& c : e.Name) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool closed = false;
    for (;;) {
      while (i < page.size() && (page[i] == ' ' || page[i] == '\n')) ++i;
      if (i >= page.size()) {
        ADD_FAILURE() << "the page ends inside a tag";
        return elements;
      }
      if (page[i] == '>') break;
      if (page.compare(i, 2, "/>") == 0) {
        closed = true;
        ++i;
        break;
      }
      const size_t eq = page.find_first_of("= >", i);
      std::string key = page.substr(i, eq - i);
      std::string value;
      i = eq;
      if (page[eq] == '=') {
        if (page[eq + 1] != '"') {
          ADD_FAILURE() << "an attribute value not in double quotes: " << page.substr(i, 40);
          return elements;
        }
        const size_t end = page.find('"', eq + 2);
        value = Decoded(page.substr(eq + 2, end - eq - 2));
        i = end + 1;
      }
      if (!e.Attributes.emplace(key, value).second) ADD_FAILURE() << "attribute " << key << " twice";
    }
    at = i + 1;
    elements.push_back(std::move(e));
    const int index = int(elements.size() - 1);
    const std::string name = elements.back().Name;
    if (name == "style") {
      // CSS is not decoded and its < or > start no tag; the 8 below is the length of </style>.
      const size_t end = page.find("</style>", at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "<style> not closed";
        return elements;
      }
      elements.back().Text = page.substr(at, end - at);
      at = end + 8;
      continue;
    }
    if (!closed && !IsVoid(name)) open.push_back(index);
  }
  for (int index : open) ADD_FAILURE() << "<" << elements[size_t(index)].Name << "> not closed";
  return elements;
}

// The pointers lead into page, so they hold while that vector lives and is not changed. The class
// is compared whole: "bar" does not find "bar day".
std::vector<const Element*> ElementsOf(const std::vector<Element>& page, const std::string& name,
                                       const std::string& cls) {
  std::vector<const Element*> found;
  for (const Element& e : page) {
    const auto c = e.Attributes.find("class");
    if (e.Name == name && c != e.Attributes.end() && c->second == cls) found.push_back(&e);
  }
  return found;
}

int64_t DayOf(const std::string& iso) {
  using namespace std::chrono;
  const year_month_day ymd{year{std::stoi(iso.substr(0, 4))}, month{unsigned(std::stoi(iso.substr(5, 2)))},
                           day{unsigned(std::stoi(iso.substr(8, 2)))}};
  EXPECT_TRUE(ymd.ok()) << iso;
  return sys_days{ymd}.time_since_epoch().count();
}

}  // namespace tv::test
