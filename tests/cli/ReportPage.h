// What the tests of the report page share: a folder of logs whose hits per
// day are known, and a reader of the page (or of a browser's dump of it) into
// its elements.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tv::test {

// Logs over several months, across a year's end and a leap day, with an
// undated hit, lines that are no hits, and hostile file names (markup, quotes,
// bytes that are not UTF-8, a control character).
struct KnownLogs {
  std::map<std::string, int64_t> Days;    // YYYY-MM-DD -> hits
  std::map<std::string, int64_t> Months;  // YYYY-MM -> hits
  int64_t Undated = 0, Total = 0;
  // Each file's name as the page shows it (after the replacements), and its hits.
  std::map<std::string, int64_t> Files;
  std::string Latest;  // YYYY-MM-DD
};
// Writes the logs into folder (with its "/") and says what they hold.
KnownLogs WriteKnownLogs(const std::string& folder);

struct Element {
  std::string Name;  // lower case
  std::map<std::string, std::string> Attributes;
  std::string Text;  // the text right inside it, entities decoded
  int Parent = -1;   // index of the enclosing element; -1 at the top
};

// The elements in document order. Reads HTML as the report writes it and as
// a browser serialises it: double-quoted attributes, void and self-closed
// elements, raw text in <style>. Every element that is opened must be closed
// in order; a fault adds a test failure.
std::vector<Element> ParsePage(const std::string& page);

// The elements with this name whose class attribute is exactly `cls`.
std::vector<const Element*> ElementsOf(const std::vector<Element>& page, const std::string& name,
                                       const std::string& cls);

// Days from 1 January 1970 of a YYYY-MM-DD text.
int64_t DayOf(const std::string& iso);

}  // namespace tv::test
