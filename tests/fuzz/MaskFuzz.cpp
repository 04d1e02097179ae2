// Any mask against any name: the mask check never crashes or runs away, fails
// only with the one mask message, and agrees with a second, slow
// table-driven matcher below.
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "counting/Mask.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using tv::AsciiUpper;

struct Item {
  enum Kind { Star, Any, One, Set };
  explicit Item(Kind k, unsigned char c = 0) : kind(k), ch(c) {}
  Kind kind;
  unsigned char ch;
  bool negate = false;
  std::bitset<256> set;
};

unsigned char U(char c) { return static_cast<unsigned char>(AsciiUpper(c)); }

// The items of a valid mask, or the 1-based fault position of an invalid one.
struct Parsed {
  std::vector<Item> items;
  size_t fault = 0;
};

Parsed Parse(std::string_view m) {
  Parsed r;
  size_t groups = 0, groupFault = 0;
  bool inGroup = false;
  auto item = [&](Item it, size_t endPos) {
    if (inGroup && ++groups == 31) groupFault = endPos;
    inGroup = false;
    r.items.push_back(it);
  };
  for (size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    if (c == '*') {
      if (!inGroup) r.items.push_back(Item(Item::Star));
      inGroup = true;
    } else if (c == '?') {
      if (!inGroup) item(Item(Item::Any), i + 1);  // inside a "*" group it adds nothing
    } else if (c == '[') {
      Item s(Item::Set);
      size_t j = i + 1;
      if (j < m.size() && m[j] == '!') s.negate = true, ++j;
      std::optional<unsigned char> last;
      while (true) {
        if (j >= m.size()) return {{}, m.size() + 1};
        if (m[j] == ']') break;
        if (m[j] == '-') {
          if (!last) return {{}, j + 1};  // nothing in the set
          if (j + 1 >= m.size()) return {{}, m.size() + 1};
          const unsigned char hi = U(m[j + 1]);
          for (unsigned ch = *last; ch <= hi; ++ch) s.set.set(ch);
          j += 2;
          continue;
        }
        last = U(m[j]);
        s.set.set(*last);
        ++j;
      }
      if (!last) return {{}, j + 1};  // nothing in the set
      item(s, j + 1);
      i = j;
    } else {
      item(Item(Item::One, U(c)), i + 1);
    }
  }
  if (inGroup && ++groups == 31) groupFault = m.size() + 1;
  if (groupFault) return {{}, groupFault};
  return r;
}

bool OneMatches(const Item& it, unsigned char c) {
  if (it.kind == Item::Any) return true;
  if (it.kind == Item::Set) return it.negate != it.set.test(U(char(c)));
  return U(char(c)) == it.ch;
}

bool Matches(const std::vector<Item>& items, std::string_view name) {
  // can[i]: the first i items match the name so far.
  std::vector<char> can(items.size() + 1, 0), next(items.size() + 1);
  can[0] = 1;
  auto closeStars = [&](std::vector<char>& v) {
    for (size_t i = 0; i < items.size(); ++i)
      if (v[i] && items[i].kind == Item::Star) v[i + 1] = 1;
  };
  closeStars(can);
  for (char c : name) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!can[i]) continue;
      if (items[i].kind == Item::Star)
        next[i] = 1;
      else if (OneMatches(items[i], static_cast<unsigned char>(c)))
        next[i + 1] = 1;
    }
    closeStars(next);
    can.swap(next);
  }
  return can[items.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [mask, name] = tv::fuzz::SplitAtLineFeed(data, size);
  const Parsed ref = Parse(mask);
  std::optional<tv::Mask> m;
  try {
    m.emplace(mask);
  } catch (const tv::MaskError& e) {
    FUZZ_CHECK(ref.fault != 0);
    FUZZ_CHECK(e.Message() == "'" + std::string(mask) + "' is an invalid mask at (" + std::to_string(ref.fault) + ")");
    return 0;
  }
  FUZZ_CHECK(ref.fault == 0);
  const bool hit = m->Matches(name);
  FUZZ_CHECK(hit == Matches(ref.items, name));
  FUZZ_CHECK(hit == tv::MatchesMask(name, mask));
  // The directory search must never drop a name the mask check would take.
  if (hit && mask.find('[') == std::string_view::npos) FUZZ_CHECK(tv::MatchesSearchPattern(name, mask));
  return 0;
}
