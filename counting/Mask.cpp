#include "counting/Mask.h"

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

constexpr int kMaxGroups = 30;

[[noreturn]] void InvalidMask(std::string_view mask, size_t position) {
  throw MaskError("'" + std::string(mask) + "' is an invalid mask at (" + std::to_string(position) + ")");
}

unsigned char U(char c) { return static_cast<unsigned char>(AsciiUpper(c)); }

}  // namespace

Mask::Mask(std::string_view mask) {
  // Set faults anywhere in the mask take precedence over too many "*" groups, so
  // the groups are only judged once the whole mask has parsed.
  size_t groupFaultPos = 0;
  int groups = 0;
  bool starPending = false;
  auto write = [&](Token t, size_t endPos) {
    if (starPending) {
      if (++groups > kMaxGroups && groupFaultPos == 0) groupFaultPos = endPos;
      tokens_.push_back(Token(Token::Star));
      starPending = false;
    }
    tokens_.push_back(t);
  };

  const size_t n = mask.size();
  for (size_t p = 0; p < n; ++p) {
    const char c = mask[p];
    if (c == '*') {
      starPending = true;
    } else if (c == '?') {
      if (!starPending) write(Token(Token::Any), p + 1);
    } else if (c == '[') {
      Token t{Token::Set};
      ++p;
      if (p < n && mask[p] == '!') {
        t.negate = true;
        ++p;
      }
      int last = -1;  // no single character yet
      for (; p < n && mask[p] != ']'; ++p) {
        if (mask[p] == '-') {
          if (last < 0) InvalidMask(mask, p + 1);
          // The character after "-" is always the upper bound, even "]".
          if (++p >= n) InvalidMask(mask, n + 1);
          for (int ch = last; ch <= U(mask[p]); ++ch) t.set.set(size_t(ch));
        } else {
          last = U(mask[p]);
          t.set.set(size_t(last));
        }
      }
      if (p >= n) InvalidMask(mask, n + 1);
      if (t.set.none()) InvalidMask(mask, p + 1);
      write(t, p + 1);
    } else {
      write(Token(Token::Literal, U(c)), p + 1);
    }
  }
  write(Token(Token::End), n + 1);
  if (groupFaultPos != 0) InvalidMask(mask, groupFaultPos);
}

bool Mask::Matches(std::string_view name) const {
  // Every token but a star takes exactly one character, so the classic
  // back-to-the-last-star walk decides the match in O(name x mask), where the
  // matcher's own backtracking could take exponential time on 30 stars.
  auto one = [&](const Token& t, unsigned char c) {
    switch (t.kind) {
      case Token::Literal: return U(char(c)) == t.literal;
      case Token::Set: return t.negate != t.set.test(U(char(c)));
      case Token::Any: return true;
      default: return false;
    }
  };
  size_t p = 0, n = 0, starP = SIZE_MAX, starN = 0;
  while (true) {
    const Token& t = tokens_[p];
    if (t.kind == Token::Star) {
      starP = ++p;
      starN = n;
      continue;
    }
    if (t.kind == Token::End && n == name.size()) return true;
    if (t.kind != Token::End && n < name.size() && one(t, static_cast<unsigned char>(name[n]))) {
      ++p;
      ++n;
      continue;
    }
    if (starP == SIZE_MAX || starN >= name.size()) return false;
    p = starP;
    n = ++starN;
  }
}

bool MatchesMask(std::string_view name, std::string_view mask) { return Mask(mask).Matches(name); }

bool MatchesSearchPattern(std::string_view name, std::string_view pattern) {
  Mask m;
  bool star = false;
  for (char c : pattern) {
    if (c == '*') {
      if (!star) m.tokens_.push_back(Mask::Token(Mask::Token::Star));
      star = true;
    } else if (c == '?') {
      if (!star) m.tokens_.push_back(Mask::Token(Mask::Token::Any));
    } else {
      m.tokens_.push_back(Mask::Token(Mask::Token::Literal, U(c)));
      star = false;
    }
  }
  m.tokens_.push_back(Mask::Token(Mask::Token::End));
  return m.Matches(name);
}

}  // namespace tv
