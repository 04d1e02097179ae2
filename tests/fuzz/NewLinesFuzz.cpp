// Any log, grown in steps the input picks, plain or compressed: what new-only
// counts adds up, step after step, to what one whole count of the last state
// counts, and once more, or a copy of any earlier state, counts nothing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting/NewLines.h"
#include "counting/Scanner.h"
#include "platform/Errors.h"
#include "tests/counting/MapLedger.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using tv::CountedContent;
using tv::Fingerprint;

using tv::test::MapLedger;

const tv::MatchTerms& Terms() {
  static const tv::MatchTerms terms = tv::MakeTerms("a", "");
  return terms;
}

// One new-only count of `bytes`, read `chunk` bytes at a time; kept.
int64_t Count(MapLedger& ledger, const std::string& bytes, bool compressed, size_t chunk) {
  std::optional<int64_t> limit;
  if (!compressed) {
    const size_t lf = bytes.rfind('\n');
    limit = lf == std::string::npos ? 0 : static_cast<int64_t>(lf + 1);
  }
  tv::MemorySource inner(bytes, chunk);
  tv::NewLinesFilter filter(
      inner, [&](const Fingerprint& key) { return ledger.WithKey(key); }, limit,
      [&] { return std::make_unique<tv::MemorySource>(bytes, chunk + 3); },
      [&](const CountedContent& c, int64_t length, const Fingerprint& prefix) {
        return ledger.AskHolder(c, length, prefix);
      });
  tv::PlainScanner scanner(64);
  const tv::ScanResult r = tv::ScanNewBytes(scanner, filter, Terms());
  if (auto c = filter.Counted(r.Hits, r.HighDate))
    ledger.Keep(*c, filter.Replaces(), bytes.substr(0, static_cast<size_t>(c->Offset)));
  return r.Hits;
}

int64_t WholeCount(const std::string& bytes) {
  tv::MemorySource whole(bytes);
  return tv::PlainScanner(64).Scan(whole, Terms()).Hits;
}

}  // namespace

namespace {

void Check(const uint8_t* data, size_t size) {
  // The first byte: plain or compressed, and the read size; the second: how
  // many steps; the rest is the log.
  const bool compressed = (data[0] & 1) != 0;
  const size_t chunk = size_t(data[0] >> 1) % 97 + 1;
  const size_t steps = size_t(data[1]) % 6 + 1;
  const std::string log(reinterpret_cast<const char*>(data) + 2, size - 2);
  MapLedger ledger;
  int64_t counted = 0;
  std::vector<std::string> states;
  for (size_t s = 1; s <= steps; ++s) {
    std::string state = log.substr(0, log.size() * s / steps);
    counted += Count(ledger, state, compressed, chunk);
    // A plain file counts its complete lines, a compressed one all it holds.
    const size_t lf = state.rfind('\n');
    const std::string complete = compressed ? state : state.substr(0, lf == std::string::npos ? 0 : lf + 1);
    FUZZ_CHECK(counted == WholeCount(complete));
    states.push_back(std::move(state));
  }
  FUZZ_CHECK(Count(ledger, states.back(), compressed, chunk) == 0);
  for (const std::string& earlier : states) FUZZ_CHECK(Count(ledger, earlier, compressed, chunk) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  try {
    Check(data, size);
  } catch (const tv::ConversionError&) {
    // A hit with a date that is no date ends a count, as it does a whole count.
  }
  return 0;
}
