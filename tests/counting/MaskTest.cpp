/*
 * Checks file name masks at two levels: Mask and MatchesMask, which know "*", "?" and bracket
 * sets, and MatchesSearchPattern, which reads brackets as plain text. Tables pair a mask with a
 * name and the expected answer, or a faulty mask with the position its error must give. Other
 * tests cover the limit of 30 star groups and a name that invites endless backtracking.
 */
#include "counting/Mask.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/ExpectThrow.h"

namespace tv {
namespace {

struct MatchCase {
  const char* mask;
  const char* name;
  bool matches;
};

TEST(Mask, MatchesWholeNamesWithoutRegardToAsciiCase) {
  // A "?" right after a "*" needs no character, so "*?.log" matches ".log", while "?*" does need
  // one. Letters compare as capitals, which is why "[a-]x]" runs from "A" (0x41) to "]" (0x5D):
  // the backslash (0x5C) is inside and "^" (0x5E) outside.
  const MatchCase cases[] = {
      // clang-format off
      {"*.log", "access.log", true}, {"*.log", "Access.LOG", true}, {"*.log", "access.log.1", false},
      {"*.log", ".log", true}, {"*.*", "README", false}, {"*.*", "a.b", true}, {"*", "", true},
      {"", "", true}, {"", "a", false}, {"a?c", "abc", true}, {"a?c", "ac", false}, {"a?c", "abbc", false},
      {"*?.log", "a.log", true}, {"*?.log", ".log", true}, {"*??x", "x", true}, {"?*", "", false},
      {"a*?", "a", true}, {"*a*b*c", "xaybzc", true}, {"*a*b*c", "xaybz", false},
      {"*ab", "aab", true}, {"a*b*a", "abba", true}, {"a*b*a", "abab", false},
      {"[ab]*.log", "a1.log", true}, {"[ab]*.log", "c1.log", false}, {"[A-C]x", "bx", true},
      {"[a-c]x", "BX", true}, {"[!a-c]x", "dx", true}, {"[!a-c]x", "bx", false}, {"[!a-c]", "", false},
      {"[z-a]", "z", true}, {"[z-a]", "a", false}, {"[a-c-e]", "d", true},  // the lower bound stays 'a'
      {"[a-]x]", "x", true}, {"[a-]x]", "\\", true}, {"[a-]x]", "]", true},  // "]" as an upper bound
      {"[a-]x]", "^", false}, {"[[]", "[", true}, {"x[!a]", "xb", true}, {"x[!a]", "xA", false},
      {"\xe9*", "\xe9t\xe9", true}, {"\xe9*", "\xc9t\xe9", false},  // no folding outside ASCII
      // clang-format on
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << "mask '" << c.mask << "' name '" << c.name << "'";
}

TEST(Mask, ThirtyStarGroupsAndLongNamesStayFast) {
  // Thirty groups, the most allowed, against 255 letters with no "b": trying every way to spread
  // the stars would practically never end. No time is measured, so a slow matcher shows only as a
  // test that hangs.
  std::string mask;
  for (int i = 0; i < 29; ++i) mask += "*a";
  mask += "*b";
  const std::string name(255, 'a');
  EXPECT_FALSE(MatchesMask(name, mask));
  EXPECT_TRUE(MatchesMask(name + "b", mask));
}

struct FaultCase {
  // A std::string rather than a char pointer, because one mask holds a NUL byte.
  std::string mask;
  // Counted from 1; a set left open is reported one past the end, so "x[" gives 3.
  int position;
};

// Groups(2, "a") is "*a*a". With a one-character item each group takes two characters, so the item
// of group 31 stands at 62.
std::string Groups(int n, const std::string& item) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "*" + item;
  return s;
}

TEST(Mask, InvalidMasksNameTheFaultPosition) {
  const FaultCase cases[] = {
      {"[abc", 5},
      {"x[", 3},
      {"[a-", 4},
      {"ab[c-", 6},
      {"[-a]", 2},
      {"x[!-a]", 4},
      {"[]", 2},
      {"[!]", 3},
      {"a[]b", 3},
      {"[a]-[-]", 6},
      {"[a-]", 5},
      {Groups(31, "a"), 62},            // the 31st group's item: a single character
      {Groups(30, "a") + "*", 62},      // the 31st group ends the mask: length + 1
      {Groups(30, "a") + "*[xy]", 65},  // a set: its "]"
      {Groups(30, "a") + "*?*?", 65},   // "?" inside a group adds nothing
      {Groups(40, "a") + "[", 82},      // a set fault wins over too many groups
      {Groups(40, "a") + "[]z", 82},
      {std::string("[ab\0?", 5), 6},  // the message keeps the whole mask, NUL included
  };
  for (const auto& c : cases)
    EXPECT_THROW_MSG(Mask m(c.mask), MaskError,
                     "'" + c.mask + "' is an invalid mask at (" + std::to_string(c.position) + ")");
}

TEST(Mask, ThirtyGroupsAreStillValid) {
  EXPECT_NO_THROW(Mask(Groups(30, "a")));
  // A star that ends the mask counts as a group of its own, here the thirtieth.
  EXPECT_NO_THROW(Mask(Groups(29, "a") + "*"));
  EXPECT_NO_THROW(Mask("?????"));
  // A reversed range is no fault; the matching table shows that it still takes its lower bound.
  EXPECT_NO_THROW(Mask("[z-a]"));
}

TEST(SearchPattern, TakesBracketsLiterallyAndLetsTheMaskDecide) {
  // "[ab]*.log" gives the opposite answers here to those of MatchesMask: "a1.log" fails and
  // "[ab]1.log" passes. A name must satisfy both to be listed.
  const MatchCase cases[] = {
      // clang-format off
      {"*.log", "a.LOG", true}, {"[ab]*.log", "a1.log", false}, {"[ab]*.log", "[ab]1.log", true},
      {"a?c", "abc", true}, {"a?c", "ac", false}, {"a*?", "a", true}, {"!x-", "!X-", true}, {"", "", true},
      {"", "a", false},
      // clang-format on
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesSearchPattern(c.name, c.mask), c.matches) << "pattern '" << c.mask << "' name '" << c.name << "'";
}

}  // namespace
}  // namespace tv
