/*
 * Feeds literal INI texts to IniText and compares the results exactly, covering lookup, writing,
 * refused writes, listing and removal. Every test walks a table and builds a fresh IniText for
 * each row, so no row depends on an earlier one. Two rules run through the tables: only the first
 * section of a name counts, and names match whatever the case of their ASCII letters. Tests that
 * change the text check it whole through Text(), so a stray change to a blank or a line end fails
 * them too.
 */
#include "state/IniFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tv {
namespace {

struct ReadCase {
  const char* text;
  const char* section;
  const char* key;
  // nullopt means no such entry, while "" means the entry is there with nothing after its '='.
  std::optional<std::string> value;
};

// Sections of one name are not merged: with Key only in the second [General], the lookup finds
// nothing. The first '=' ends the key, so "Key=a=b" gives "a=b". A header lacking its ']' still
// opens its section.
TEST(IniText, ReadsTheFirstMatchingEntry) {
  const ReadCase cases[] = {
      // clang-format off
      {"[General]\nSavedate=1\n", "General", "Savedate", "1"},
      {"[general]\nSAVECOUNT=2\n", "GENERAL", "SaveCount", "2"},
      {"  [ General ]  \r\n\tKey \t=  a value \t\r\n", "General", "key", "a value"},
      {"[General]\nKey=\n", "General", "Key", ""},
      {"[General]\nKey=a=b\n", "General", "Key", "a=b"},
      {"[General]\nKey=last line, no line end", "General", "Key", "last line, no line end"},
      {"[General]\nKey=1\nkey=2\n", "General", "Key", "1"},
      {"[General]\n[Other]\nKey=1\n", "General", "Key", std::nullopt},
      {"[Other]\nKey=1\n[General]\nKey=2\n", "General", "Key", "2"},
      {"[General]\nKey=1\n[General]\nKey=2\n", "General", "Key", "1"},
      {"[General]\nOther=1\n[General]\nKey=2\n", "General", "Key", std::nullopt},
      {"Key=1\n[General]\n", "General", "Key", std::nullopt},
      {"[General]\n;Key=1\n# Key=2\nKey\n", "General", "Key", std::nullopt},
      {"[Général]\nKey=1\n", "GÉNÉRAL", "Key", std::nullopt},
      {"[General\nKey=1\n", "General", "Key", "1"},
      {"", "General", "Key", std::nullopt},
      // clang-format on
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniText(c.text).ReadString(c.section, c.key), c.value) << "text '" << c.text << "'";
}

struct WriteCase {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Blanks after an old value go with it, those before it stay. Replacing an unterminated last line
// leaves it unterminated, but adding after one first closes it: "[Other]\r\nk=v" gains "\r\n"
// before the new header.
TEST(IniText, WritesInPlaceOrAddsKeepingEveryOtherLine) {
  const WriteCase cases[] = {
      {"", "General", "Savedate", "x", "[General]\nSavedate=x\n"},
      // Replaced where it stands; its spelling, the blanks before the value and the line end stay.
      {"; top\n[general]\n  savedate =  old  \r\nb=1\n", "General", "Savedate", "new",
       "; top\n[general]\n  savedate =  new\r\nb=1\n"},
      {"[General]\nSavedate=old", "General", "Savedate", "new", "[General]\nSavedate=new"},
      // Added after the section's last entry, before what follows it.
      {"[General]\na=1\n\n; about Other\n[Other]\nk=v\n", "General", "SaveCount", "5",
       "[General]\na=1\nSaveCount=5\n\n; about Other\n[Other]\nk=v\n"},
      // clang-format off
      {"[General]\n[Other]\n", "General", "k", "v", "[General]\nk=v\n[Other]\n"},
      {"[General]\na=1", "General", "k", "v", "[General]\na=1\nk=v\n"},
      // A new section goes at the end, with the file's own line ends.
      {"[Other]\r\nk=v", "General", "k", "w", "[Other]\r\nk=v\r\n[General]\r\nk=w\r\n"},
      {"[Other]\nk=v\n", "General", "k", "", "[Other]\nk=v\n[General]\nk=\n"},
      // clang-format on
  };
  for (const auto& c : cases) {
    IniText ini(c.before);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ini.Text(), c.after) << "before '" << c.before << "'";
    // Reading from the same object shows that lookups follow the edit. An empty value must come
    // back as "", since nullopt would compare unequal.
    EXPECT_EQ(ini.ReadString(c.section, c.key), c.value) << "before '" << c.before << "'";
  }
}

// Each row would be read back differently from what was asked. "a\nb=c" would become a second
// entry b, key "a=b" would be split into key a with value "b=v", and outer blanks would be trimmed
// off.
TEST(IniText, RefusesWhatWouldNotReadBack) {
  const char* bad[][3] = {
      // clang-format off
      {"General", "k", "a\nb=c"}, {"General", "k", "a\r"}, {"Gen\neral", "k", "v"}, {"General", "", "v"},
      {"General", "a=b", "v"}, {"General", "[k", "v"}, {"Gen]", "k", "v"}, {" General", "k", "v"},
      {"General", "k ", "v"},
      // clang-format on
  };
  for (const auto& b : bad) {
    IniText ini("[General]\nk=1\n");
    EXPECT_THROW(ini.WriteString(b[0], b[1], b[2]), std::invalid_argument) << b[0] << "/" << b[1] << "/" << b[2];
    // The check has to come before any edit: k exists here, so a late refusal could leave its
    // value already changed.
    EXPECT_EQ(ini.Text(), "[General]\nk=1\n");
  }
}

TEST(IniText, ListsTheEntriesOfTheFirstSectionOfThatName) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* text;
    // A vector of pairs, not a map, so that file order and repeated keys are compared too: k=2 and
    // k=3 must both be listed.
    Entries entries;
  } cases[] = {
      // clang-format off
      {"[General]\n a = 1 \r\n;note\nb=\nc=x=y", {{"a", "1"}, {"b", ""}, {"c", "x=y"}}},
      {"k=0\n[Other]\nk=1\n[general]\nk=2\nk=3\n[General]\nk=4\n", {{"k", "2"}, {"k", "3"}}},
      {"[General]\n[Other]\nk=1\n", {}},
      {"[Other]\nk=1\n", {}},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(IniText(c.text).Entries("General"), c.entries) << "text '" << c.text << "'";
}

// Names are compared whole, so "key" and "k2" survive the removal of k.
TEST(IniText, RemovesEveryEntryOfThatNameInTheFirstSectionOnly) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      // clang-format off
      {"[General]\na=1\nK=2\nb=3\n", "[General]\na=1\nb=3\n"},
      // Every entry of the name goes, its line end with it; the rest stays byte for byte.
      {"; top\r\n[general]\r\n k = 1\r\n; k=note\r\nk=2\r\nb=3", "; top\r\n[general]\r\n; k=note\r\nb=3"},
      {"[General]\nb=3\nk=last", "[General]\nb=3\n"},
      // Another section, and a second [General], keep theirs.
      {"k=0\n[Other]\nk=1\n[General]\nk=2\n[General]\nk=3\n", "k=0\n[Other]\nk=1\n[General]\n[General]\nk=3\n"},
      {"[General]\nkey=1\nk2=2\n", "[General]\nkey=1\nk2=2\n"},
      {"[Other]\nk=1\n", "[Other]\nk=1\n"},
      {"[General]", "[General]"},
      {"", ""},
      // clang-format on
  };
  for (const auto& c : cases) {
    IniText ini(c.before);
    ini.Remove("General", "k");
    EXPECT_EQ(ini.Text(), c.after) << "before '" << c.before << "'";
    // Removing just the first match would uncover the next one here. A k left in a second
    // [General] does not show, as lookup stops at the first section.
    EXPECT_EQ(ini.ReadString("General", "k"), std::nullopt) << "before '" << c.before << "'";
  }
}

}  // namespace
}  // namespace tv
