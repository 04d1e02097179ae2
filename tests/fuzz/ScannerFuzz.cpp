// Any bytes and terms: the fast scanner gives exactly what the plain
// record-by-record scanner gives (hits, latest date, or the same failure), with
// every set of search loops at any block size, whether the bytes come from
// memory in short reads or from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "counting/FastScanner.h"
#include "counting/ScanKernels.h"
#include "counting/Scanner.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct Outcome {
  int64_t hits = -1;
  tv::DateValue date = -1;
  tv::DayHits days;
  tv::LeftOut left;
  size_t visitors = 0;
  std::string failure;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(tv::FileScanner& scanner, tv::ByteSource& source, const tv::MatchTerms& terms) {
  Outcome o;
  try {
    const tv::ScanResult r = scanner.Scan(source, terms);
    o.hits = r.Hits;
    o.date = r.HighDate;
    o.days = r.Days();
    o.left = r.Left;
    o.visitors = r.Visitors().Size();
    FUZZ_CHECK(o.days.Total() == o.hits);
  } catch (const tv::ConversionError& e) {
    o.failure = e.Message();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = size_t(data[0] % 32) + 1;
  // Small blocks most of the time, so that terms, stamps and line ends straddle them.
  const size_t block = data[1] < 192 ? size_t(data[1] % 64) + 1 : size_t(1) << (data[1] % 13);
  auto [term1, rest] = tv::fuzz::SplitAtLineFeed(data + 2, size - 2);
  auto [term2, bytes] = tv::fuzz::SplitAtLineFeed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  tv::MatchTerms terms = tv::MakeTerms(term1, term2);
  // The top bits of the first byte pick hit rules, so that the fields, the
  // exclude search and the visitors are read the same way by every scanner.
  if (const unsigned pick = data[0] >> 5; pick != 0) {
    tv::HitRules rules;
    if (pick & 1) rules.Statuses = {{200, 299}, {404, 404}};
    if (pick & 2) rules.Excludes = {"\\\"", "Q"};
    if (pick & 4) {
      rules.NoCrawlers = true;
      rules.Crawlers = {"BOT", "\"X"};
      rules.OnceADay = true;
    }
    terms.Rules = std::make_shared<const tv::RuleSet>(rules);
  }

  tv::PlainScanner plain;
  tv::MemorySource whole{std::string(bytes)};
  const Outcome expected = Run(plain, whole, terms);

  for (const tv::scan::Kernels* kernels :
       {&tv::scan::ScalarKernels(), &tv::scan::Sse2Kernels(), tv::scan::Avx2Kernels()}) {
    if (!kernels) continue;
    tv::FastScanner fast(block, *kernels);
    tv::MemorySource source{std::string(bytes)};
    FUZZ_CHECK(Run(fast, source, terms) == expected);
  }

  // One default scanner for the whole run, as one serves every file of a count.
  static const auto fast = tv::MakeDefaultScanner();
  tv::MemorySource pieces(std::string(bytes), step);
  FUZZ_CHECK(Run(*fast, pieces, terms) == expected);

  const int fd = memfd_create("scan", MFD_CLOEXEC);
  if (fd >= 0) {
    FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    tv::FdSource file(fd);
    FUZZ_CHECK(Run(*fast, file, terms) == expected);
    ::close(fd);
  }
  return 0;
}
