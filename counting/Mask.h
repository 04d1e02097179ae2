// The file-mask matcher: "*", "?", "[...]" sets with ranges and "!" negation,
// ASCII case-insensitive. Hand-written, because no library reports the error
// positions we show or treats a "?" after "*" the way our directory search does.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class Mask {
 public:
  // Throws MaskError "'%s' is an invalid mask at (%d)".
  explicit Mask(std::string_view mask);
  bool Matches(std::string_view name) const;

  struct Token {
    enum Kind { Star, Literal, Set, Any, End };
    explicit Token(Kind k, unsigned char lit = 0) : kind(k), literal(lit) {}
    Kind kind;
    bool negate = false;
    unsigned char literal;  // upper-cased
    std::bitset<256> set;   // indexed by upper-cased byte
  };

 private:
  Mask() = default;
  friend bool MatchesSearchPattern(std::string_view, std::string_view);
  std::vector<Token> tokens_;
};

// The whole name against the whole mask (a fresh matcher per call).
bool MatchesMask(std::string_view name, std::string_view mask);

// The directory search's own filter: only "*" and "?" are wildcards, every other
// character stands for itself, letters compare without regard to ASCII case. A "?"
// after a "*" adds nothing here either, so the search never drops a name that the
// mask check would accept.
bool MatchesSearchPattern(std::string_view name, std::string_view pattern);

}  // namespace tv
