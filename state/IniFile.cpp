/*
 * Reads and edits settings text kept as one string, with no parsed model beside it. Each operation
 * splits the text into line offsets afresh, finds the section by scanning those lines, then copies
 * out or splices bytes at the offsets. The offsets and the views made from them go stale once the
 * text changes, so a writer changes it as its last step. Any heading ends the section before it,
 * so a repeated section of the same name is not reached.
 */
#include "state/IniFile.h"

#include <stdexcept>
#include <vector>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

struct Line {
  size_t begin, end;  // the text without its line end
  size_t next;        // where the following line begins
};

// Text that ends in a line feed gives no extra empty line, and empty text gives none at all. For
// example "a\r\nb" gives {0, 1, 3} and {3, 4, 4}.
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      lines.push_back({pos, text.size(), text.size()});
      break;
    }
    // A line feed at offset 0 has no byte before it; testing lf > pos first keeps lf - 1 from
    // wrapping.
    const size_t end = (lf > pos && text[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back({pos, end, lf + 1});
    pos = lf + 1;
  }
  return lines;
}

// The trimmed name of a "[name]" line; nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const size_t close = t.find(']');
  // Text after the "]" is ignored, and a heading without one runs to the end of its line: "[ A ]
  // x" and "[A" both give "A".
  return TrimBlanks(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

std::string_view LineText(const std::string& text, const Line& l) {
  return std::string_view(text.data() + l.begin, l.end - l.begin);
}

// The line after the heading of the first section of that name; nullopt
// when there is none.
std::optional<size_t> SectionBody(const std::string& text, const std::vector<Line>& lines, std::string_view section) {
  // When the heading is the last line, the result equals lines.size(), so callers must check it
  // before indexing.
  for (size_t i = 0; i < lines.size(); ++i)
    if (auto name = SectionName(LineText(text, lines[i])); name && SameName(*name, section)) return i + 1;
  return std::nullopt;
}

struct Found {
  bool section = false;
  size_t afterLastEntry = 0;  // where a new entry of the section goes
  std::optional<size_t> entryLine;
};

// The first section of that name and, within it, the first entry of that key.
Found Find(const std::string& text, const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Found f;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line(text.data() + lines[i].begin, lines[i].end - lines[i].begin);
    if (auto name = SectionName(line)) {
      if (inSection) break;
      if (!f.section && SameName(*name, section)) {
        f.section = inSection = true;
        // Starting just below the heading lets a section without entries take its first one there,
        // and keeps afterLastEntry - 1 a valid index.
        f.afterLastEntry = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Lines without "=" do not move this mark, so a new entry goes above the blank lines that
    // close a section.
    f.afterLastEntry = i + 1;
    if (SameName(TrimBlanks(line.substr(0, eq)), key)) {
      f.entryLine = i;
      break;
    }
  }
  return f;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }
bool Trimmed(std::string_view s) { return TrimBlanks(s).size() == s.size(); }

}  // namespace

std::vector<std::pair<std::string, std::string>> IniText::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> keys;
  const std::vector<Line> lines = SplitLines(text_);
  const std::optional<size_t> body = SectionBody(text_, lines, section);
  if (!body) return keys;
  for (size_t i = *body; i < lines.size(); ++i) {
    const std::string_view line = LineText(text_, lines[i]);
    if (SectionName(line)) break;
    // The first "=" divides the line, so "a=b=c" is the name "a" with the value "b=c".
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos)
      keys.emplace_back(TrimBlanks(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)));
  }
  return keys;
}

void IniText::Remove(std::string_view section, std::string_view key) {
  RemoveIf(section, [key](std::string_view name) { return SameName(name, key); });
}

void IniText::RemoveIf(std::string_view section, const std::function<bool(std::string_view key)>& drop) {
  const std::vector<Line> lines = SplitLines(text_);
  const std::optional<size_t> body = SectionBody(text_, lines, section);
  if (!body || *body >= lines.size()) return;
  std::string kept = text_.substr(0, lines[*body].begin);
  size_t i = *body;
  for (; i < lines.size(); ++i) {
    const std::string_view line = LineText(text_, lines[i]);
    if (SectionName(line)) break;
    const size_t eq = line.find('=');
    // Lines without "=" are kept without asking drop.
    if (eq == std::string_view::npos || !drop(TrimBlanks(line.substr(0, eq))))
      kept.append(text_, lines[i].begin, lines[i].next - lines[i].begin);
  }
  if (i < lines.size()) kept.append(text_, lines[i].begin, std::string::npos);
  // Until here the views handed to drop point into text_; assigning last also leaves the text
  // unchanged if drop throws.
  text_ = std::move(kept);
}

std::optional<std::string> IniText::ReadString(std::string_view section, std::string_view key) const {
  const std::vector<Line> lines = SplitLines(text_);
  const Found f = Find(text_, lines, section, key);
  if (!f.entryLine) return std::nullopt;
  const Line& l = lines[*f.entryLine];
  const std::string_view line(text_.data() + l.begin, l.end - l.begin);
  // Find reports only lines that have an "=", so the search succeeds; an entry with nothing after
  // it gives an empty string, not nullopt.
  return std::string(TrimBlanks(line.substr(line.find('=') + 1)));
}

void IniText::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Checked before anything changes, so a throw leaves the text as it was. Blanks around the value
  // are accepted, but reading trims them.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.empty() ||
      key.find('=') != std::string_view::npos || key.front() == '[' || section.find(']') != std::string_view::npos ||
      !Trimmed(section) || !Trimmed(key))
    throw std::invalid_argument("not storable as a settings entry");

  const std::vector<Line> lines = SplitLines(text_);
  const Found f = Find(text_, lines, section, key);
  // New lines follow the file's own line ends.
  const std::string eol = (!lines.empty() && lines[0].next - lines[0].end == 2) ? "\r\n" : "\n";

  if (f.entryLine) {
    const Line& l = lines[*f.entryLine];
    // Blanks after "=" stay and those after the old value go: writing 2 over "Key = 1  " gives
    // "Key = 2".
    size_t from = text_.find('=', l.begin) + 1;
    while (from < l.end && (text_[from] == ' ' || text_[from] == '\t')) ++from;
    text_.replace(from, l.end - from, value);
    return;
  }
  std::string entry;
  if (!f.section) entry.append("[").append(section).append("]").append(eol);
  entry.append(key).append("=").append(value).append(eol);
  // Insert after the section's last entry (or its heading), or at the end.
  const size_t at = f.section ? lines[f.afterLastEntry - 1].next : text_.size();
  // An unfinished last line must be closed first, or the new text would join it: adding y=2 to
  // "[A]\nx=1" gives "[A]\nx=1\ny=2\n".
  if (at == text_.size() && !text_.empty() && text_.back() != '\n') entry = eol + entry;
  text_.insert(at, entry);
}

}  // namespace tv
