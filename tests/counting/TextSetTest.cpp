// The one-pass search for many texts against a search for each text alone.
#include "counting/TextSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace tv {
namespace {

bool EachAlone(const std::vector<std::string>& texts, const std::string& text) {
  const std::string folded = AsciiUpperText(text);
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return !t.empty() && folded.find(t) != std::string::npos; });
}

TEST(TextSet, FindsWhatASearchForEachTextFinds) {
  // A small alphabet, so that texts overlap, share their first bytes and
  // turn up at the very start and end.
  std::mt19937 rng(3);
  const std::string alphabet = "abAB/ \"\x1a\xe9";
  auto random = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> texts;
    for (size_t k = rng() % 6; k > 0; --k) texts.push_back(AsciiUpperText(random(rng() % 7)));
    const TextSet set(texts);
    for (int probe = 0; probe < 10; ++probe) {
      const std::string text = random(rng() % 20);
      EXPECT_EQ(set.FoundIn(text), EachAlone(texts, text)) << "round " << round << ", text \"" << text << "\"";
    }
  }
}

TEST(TextSet, EmptyTextsAndEmptySets) {
  EXPECT_FALSE(TextSet().FoundIn("anything"));
  EXPECT_TRUE(TextSet().Empty());
  const TextSet blanks({"", ""});
  EXPECT_TRUE(blanks.Empty());
  EXPECT_FALSE(blanks.FoundIn("x"));
  const TextSet set({"BOT", "X"});
  EXPECT_FALSE(set.FoundIn(""));
  EXPECT_TRUE(set.FoundIn("googlebot"));
  EXPECT_TRUE(set.FoundIn("x"));
  EXPECT_FALSE(set.FoundIn("bo"));
}

}  // namespace
}  // namespace tv
