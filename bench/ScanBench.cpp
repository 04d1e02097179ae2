// The scanner's inner loops on an in-memory Combined Log Format text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/ClfLines.h"
#include "counting/FastScanner.h"
#include "counting/ScanKernels.h"

namespace {

// Measures the throughput of the scan kernels, and of whole scans, over one generated text of a
// little over 16 MiB. The text is built on the first call and shared by the benchmarks, which
// fetch it before their timed loops so that making it is not measured. Its last 128 bytes are
// padding, which the callers subtract to get the end of the log lines.
const std::string& Text() {
  static const std::string text = [] {
    std::string s;
    tv::bench::ClfLines gen(7);
    while (s.size() < (16u << 20)) gen.Append(s, false);
    s.append(128, '\0');  // the kernels read past the end
    return s;
  }();
  return text;
}

// Index 0 is scalar, 1 SSE2 and 2 AVX2. Only the last can be null, and the benchmarks must test
// for that before using the result.
const tv::scan::Kernels* ByIndex(int i) {
  return i == 0 ? &tv::scan::ScalarKernels() : i == 1 ? &tv::scan::Sse2Kernels() : tv::scan::Avx2Kernels();
}

// A pair of "vadevid.exe/ HTTP" as the scanner would choose it: 'X' and 'V'.
void BM_FindPair(benchmark::State& state) {
  const tv::scan::Kernels* k = ByIndex(int(state.range(0)));
  if (!k) return state.SkipWithError("no AVX2 here");
  const std::string& t = Text();
  // In that term x stands at offset 9 and v at offset 0; 0x20 is the bit that separates an ASCII
  // letter's cases, as in 'X' 0x58 and 'x' 0x78.
  const tv::scan::BytePair pair{9, 0, 'x', 0x20, 'v', 0x20};
  const char* last = t.data() + t.size() - 128;
  for (auto _ : state) {
    size_t found = 0;
    for (const char* p = t.data(); (p = k->FindPair(p, last, pair)); ++p) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
  state.SetLabel(k->Name);
}
BENCHMARK(BM_FindPair)->Arg(0)->Arg(1)->Arg(2);

void BM_FindPairOrSlowByte(benchmark::State& state) {
  const tv::scan::Kernels* k = ByIndex(int(state.range(0)));
  if (!k) return state.SkipWithError("no AVX2 here");
  const std::string& t = Text();
  const tv::scan::BytePair pair{9, 0, 'x', 0x20, 'v', 0x20};
  const char* end = t.data() + t.size() - 128;
  for (auto _ : state) {
    size_t found = 0;
    // Unlike the FindPair loop, which stops on null, this one stops when the result is no longer
    // below end; 17 equals the term's length.
    for (const char* p = t.data(); (p = k->FindPairOrSlowByte(p, end, 17, pair)) < end; ++p) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
  state.SetLabel(k->Name);
}
BENCHMARK(BM_FindPairOrSlowByte)->Arg(0)->Arg(1)->Arg(2);

void BM_FindSlowByte(benchmark::State& state) {
  const tv::scan::Kernels* k = ByIndex(int(state.range(0)));
  if (!k) return state.SkipWithError("no AVX2 here");
  const std::string& t = Text();
  // One call per pass with no resuming after a hit, so the rate, which credits the whole text,
  // describes a call that reaches the end.
  for (auto _ : state) benchmark::DoNotOptimize(k->FindSlowByte(t.data(), t.data() + t.size() - 128));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
  state.SetLabel(k->Name);
}
BENCHMARK(BM_FindSlowByte)->Arg(0)->Arg(1)->Arg(2);

void BM_Structure(benchmark::State& state) {
  const tv::scan::Kernels* k = ByIndex(int(state.range(0)));
  if (!k) return state.SkipWithError("no AVX2 here");
  const std::string& t = Text();
  // Room for one offset per byte of a 16384-byte block and eight more; each block overwrites the
  // offsets of the one before.
  std::vector<uint32_t> offsets(16384 + 8);
  const size_t n = t.size() - 128;
  for (auto _ : state)
    for (size_t at = 0; at < n; at += 16384)
      benchmark::DoNotOptimize(k->Structure(t.data() + at, std::min<size_t>(16384, n - at), offsets.data()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  state.SetLabel(k->Name);
}
BENCHMARK(BM_Structure)->Arg(0)->Arg(1)->Arg(2);

// Whole scans from memory: sparse term, dense term, both empty; fast and plain.
void BM_Scan(benchmark::State& state) {
  static const char* const kTerms[] = {"vadevid.exe/ HTTP", "GET /", ""};
  const tv::MatchTerms terms = tv::MakeTerms(kTerms[state.range(0)], "");
  const std::string text = Text().substr(0, Text().size() - 128);
  tv::FastScanner fast;
  tv::PlainScanner plain;
  // The cast gives both arms of the conditional a common type, the base class; two different
  // scanner classes alone would not compile.
  tv::FileScanner& scanner = state.range(1) ? static_cast<tv::FileScanner&>(plain) : fast;
  for (auto _ : state) {
    // A new source for each pass, so that every scan has the whole text before it.
    tv::MemorySource src(text);
    benchmark::DoNotOptimize(scanner.Scan(src, terms));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(std::string(state.range(1) ? "plain" : "fast") + " '" + kTerms[state.range(0)] + "'");
}
// Six runs, three terms by two scanners; arguments 1 and 1, for example, are the plain scanner on
// 'GET /'.
BENCHMARK(BM_Scan)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
