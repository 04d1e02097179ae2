// The text of a settings file: "[Section]" lines opening sections and
// "Key=Value" lines inside them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv {

// Hand-written, because no INI library keeps a file the way we must: names
// compare without ASCII case, a value is replaced where its entry stands, and
// every other line stays byte for byte.
class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string text) : text_(std::move(text)) {}

  // The value of the first entry of that name in the first section of that
  // name, trimmed of blanks; nullopt when there is none. Names compare without
  // regard to ASCII case.
  std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;

  // Replaces the value of that entry where its line stands, or adds the entry
  // after the last entry of the section, or adds the section at the end.
  // Throws std::invalid_argument for texts that would not read back as one
  // entry: a line break anywhere, an empty key, a key with "=" or starting
  // with "[", a section with "]", or blanks around the names.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The entries of the first section of that name, names and values trimmed
  // as ReadString trims them, in the order of their lines.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // Removes every entry of that name in the first section of that name, line
  // end and all; every other line stays.
  void Remove(std::string_view section, std::string_view key);
  // The same for every entry there whose trimmed name `drop` says yes to, in
  // one pass.
  void RemoveIf(std::string_view section, const std::function<bool(std::string_view key)>& drop);

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tv
