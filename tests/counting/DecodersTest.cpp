// Compressed logs: the decoded bytes are exactly the text, so hits and dates
// are those of the uncompressed file; damage and a cut are told by name.
#include "counting/Decoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "counting/FastScanner.h"
#include "counting/PieceSource.h"
#include "platform/Errors.h"
#include "tests/Compress.h"
#include "tests/support/RealLogs.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using test::Compress;
using test::FormatName;

const Compression kFormats[] = {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Bzip2};

std::unique_ptr<ByteSource> Decoding(Compression f, const std::string& bytes, size_t inputChunk = SIZE_MAX,
                                     size_t inputBlock = size_t(1) << 17) {
  return MakeDecodingSource(f, std::make_unique<MemorySource>(bytes, inputChunk), "x.log.gz", inputBlock);
}

// Everything the source gives, taken at most `most` bytes a read.
std::string Drain(ByteSource& s, size_t most) {
  std::string out, chunk(most, '\0');
  while (size_t n = s.Read(chunk.data(), most)) out.append(chunk, 0, n);
  return out;
}

std::string ErrorOf(Compression f, const std::string& bytes, size_t inputChunk = SIZE_MAX) {
  try {
    Drain(*Decoding(f, bytes, inputChunk), 4096);
  } catch (const FileError& e) {
    return e.Message();
  }
  return "";
}

// Lines of stamps, words, stray CRs and bytes 26 with LF, CR LF, lone CR ends.
std::string RandomText(std::mt19937_64& rng, size_t lines) {
  static const char* const kPieces[] = {"GET /vadevid.exe/ HTTP/1.1",
                                        "[10/Oct/2000:13:55:36 -0700]",
                                        "[01/feb/2009:00:00:00]",
                                        "vadevid",
                                        "x",
                                        " ",
                                        "\r",
                                        "\x1a",
                                        "\xe9",
                                        "]["};
  static const char* const kEnds[] = {"\n", "\r\n", "\r", "", "\x1a\n"};
  std::uniform_int_distribution<int> pick(0, 99);
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    for (int j = pick(rng) % 8; j > 0; --j) s += kPieces[pick(rng) % 10];
    const int e = pick(rng);
    s += kEnds[e < 70 ? 0 : e < 88 ? 1 : e < 94 ? 2 : e < 98 ? 3 : 4];
  }
  return s;
}

struct Outcome {
  int64_t hits;
  DateValue date;
  bool operator==(const Outcome&) const = default;
};

Outcome Scan(FileScanner& scanner, ByteSource& source, const MatchTerms& terms) {
  const ScanResult r = scanner.Scan(source, terms);
  return {r.Hits, r.HighDate};
}

void ExpectSameCounts(const std::string& text, const std::vector<MatchTerms>& terms, const std::vector<size_t>& blocks,
                      const std::string& what) {
  for (Compression f : kFormats) {
    const std::string packed = Compress(f, text);
    for (const MatchTerms& t : terms) {
      PlainScanner plain;
      MemorySource src(text);
      const Outcome want = Scan(plain, src, t);
      for (size_t block : blocks) {
        // The scanner's block size is the decoder's output size; the input
        // comes in pieces of another size, so both edges move through the text.
        FastScanner fast(block);
        auto dec = Decoding(f, packed, block * 3 + 1, 64);
        EXPECT_EQ(Scan(fast, *dec, t), want) << what << ", " << FormatName(f) << ", block " << block;
        PlainScanner slow(block);
        auto dec2 = Decoding(f, packed, block + 5, 64);
        EXPECT_EQ(Scan(slow, *dec2, t), want) << what << ", " << FormatName(f) << ", block " << block << " (plain)";
      }
    }
  }
}

TEST(Decoders, GiveTheTextByteForByteAtEveryReadSize) {
  std::mt19937_64 rng(12);
  const std::string text = RandomText(rng, 3000);
  for (Compression f : kFormats) {
    const std::string packed = Compress(f, text);
    EXPECT_EQ(SniffCompression(packed), f);
    for (auto [out, in] : {std::pair<size_t, size_t>{1, 1}, {3, 7}, {4096, 1}, {1 << 20, SIZE_MAX}}) {
      auto dec = Decoding(f, packed, in, in == 1 ? 8 : 1 << 17);
      EXPECT_EQ(Drain(*dec, out), text) << FormatName(f) << " out " << out << " in " << in;
    }
  }
}

TEST(Decoders, SameHitsAndDateAsTheTextForRandomTexts) {
  std::mt19937_64 rng(2024);
  for (int round = 0; round < 12; ++round) {
    const std::string text = RandomText(rng, size_t(1 + round * 7));
    ExpectSameCounts(text, {MakeTerms("vadevid", ""), MakeTerms("", ""), MakeTerms("get", "http")}, {1, 2, 7, 64, 4096},
                     "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

TEST(Decoders, SameHitsAndDateAsTheTextForTheRealLogs) {
  std::vector<std::filesystem::path> logs;
  ASSERT_TRUE(test::FindRealLogs(logs));
  for (const auto& log : logs) {
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ExpectSameCounts(text, {MakeTerms("GET /", ""), MakeTerms("", ""), MakeTerms(".gif", "aug")}, {333, 4096, 1 << 19},
                     log.filename().string());
  }
}

TEST(Decoders, EveryMemberFrameAndStreamInTurn) {
  const std::string a = "first [01/Jan/2009:00:00:00]\n", b = "second\r\n", c = "third, no line end";
  // A zstd skippable frame (magic 0x184D2A53, 4 bytes of content) between frames.
  const std::string skippable("\x53\x2a\x4d\x18\x04\x00\x00\x00skip", 12);
  for (Compression f : kFormats) {
    std::string packed = Compress(f, a) + Compress(f, "") + Compress(f, b);
    if (f == Compression::Zstd) packed += skippable;
    packed += Compress(f, c);
    for (size_t in : {size_t(1), size_t(5), SIZE_MAX}) {
      auto dec = Decoding(f, packed, in, 8);
      EXPECT_EQ(Drain(*dec, 3), a + b + c) << FormatName(f) << " in " << in;
    }
    if (f == Compression::Zstd) {
      EXPECT_EQ(Drain(*Decoding(f, skippable + Compress(f, a)), 64), a);
    }
  }
}

// Optional gzip header fields of any length, cut into input pieces of any
// size, as the first member or after another; a header CRC that does not match
// is damage at the CRC's offset.
TEST(Decoders, GzipHeaderFieldsInPiecesOfAnySize) {
  const std::string a = "first member\n", b = "GET second member\n";
  struct Case {
    const char* name;
    test::GzipHeaderFields fields;
  };
  // clang-format off
  const Case cases[] = {
      {"crc",                 {{}, {}, {}, true}},
      {"name, crc",           {{}, "access.log", {}, true}},
      {"all fields, crc",     {std::string(300, 'e'), std::string(300, 'n'), std::string(300, 'c'), true}},
      {"long name, crc",      {{}, std::string(200000, 'n'), {}, true}},
      {"long comment",        {{}, {}, std::string(200000, 'c'), false}},
      {"longest extra, crc",  {std::string(65535, 'e'), {}, {}, true}},
  };
  // clang-format on
  const std::string first = Compress(Compression::Gzip, a);
  for (const Case& c : cases) {
    const std::string member = test::GzipWithHeader(b, c.fields);
    for (size_t in : {size_t(1), size_t(7), size_t(4096), SIZE_MAX}) {
      for (size_t block : {size_t(8), size_t(100), size_t(1) << 17}) {
        EXPECT_EQ(Drain(*Decoding(Compression::Gzip, member, in, block), 4096), b)
            << c.name << ", in " << in << ", block " << block;
        EXPECT_EQ(Drain(*Decoding(Compression::Gzip, first + member, in, block), 4096), a + b)
            << c.name << " second, in " << in << ", block " << block;
      }
    }
  }
  std::string bad = test::GzipWithHeader(b, {{}, std::string("x"), {}, true});
  bad[12] = char(bad[12] ^ 1);  // the header CRC, after "x" and its zero
  EXPECT_EQ(ErrorOf(Compression::Gzip, bad), "Damaged compressed data in x.log.gz at byte 12");
  EXPECT_EQ(ErrorOf(Compression::Gzip, bad.substr(0, 11)), "Compressed data in x.log.gz ends early");
  std::string reserved = first;
  reserved[3] = char(reserved[3] | 0x20);
  EXPECT_EQ(ErrorOf(Compression::Gzip, reserved), "Damaged compressed data in x.log.gz at byte 3");
}

TEST(Decoders, EmptyCompressedTextHasNoRecords) {
  for (Compression f : kFormats) {
    auto dec = Decoding(f, Compress(f, ""));
    FastScanner fast;
    EXPECT_EQ(Scan(fast, *dec, MakeTerms("", "")), (Outcome{0, 0})) << FormatName(f);
  }
}

TEST(Decoders, DamagedDataNamesTheFileAndAnOffsetWithinIt) {
  std::mt19937_64 rng(7);
  const std::string text = RandomText(rng, 2000);
  for (Compression f : kFormats) {
    const std::string packed = Compress(f, text);
    // In the first block's header, in the middle, in the check value at the end.
    for (size_t at : {size_t(12), packed.size() / 2, packed.size() - 5}) {
      std::string bad = packed;
      bad[at] = char(bad[at] ^ 0x55);
      for (size_t in : {size_t(1000), SIZE_MAX}) {
        const std::string msg = ErrorOf(f, bad, in);
        const std::string prefix = "Damaged compressed data in x.log.gz at byte ";
        ASSERT_EQ(msg.substr(0, prefix.size()), prefix) << FormatName(f) << " at " << at << ": " << msg;
        const long long offset = std::stoll(msg.substr(prefix.size()));
        EXPECT_LE(offset, static_cast<long long>(packed.size())) << FormatName(f) << " at " << at;
      }
    }
  }
}

// A hit whose stamp the date rule refuses.
const char kBadYear[] = "1.2.3.4 - - [10/Oct/20.0:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.0\" 200 1\n";
const char kBadYearFailure[] = "'20.0' is not a valid integer value";

const char kDamagedPrefix[] = "Damaged compressed data in x.log.gz at byte ";

// The whole message of a failure; the offset of damage, which some libraries
// give only to the start of the call that found it, as "N" once it is checked
// to lie in the file.
std::string FailureText(const Error& e, size_t fileSize) {
  const std::string& m = e.Message();
  if (m.rfind(kDamagedPrefix, 0) != 0) return m;
  const unsigned long long at = std::stoull(m.substr(std::strlen(kDamagedPrefix)));
  EXPECT_LE(at, fileSize) << m;
  return kDamagedPrefix + std::string("N");
}

// What a scan gives, or the message of the failure it throws.
std::string ScanText(FileScanner& scanner, ByteSource& source, const MatchTerms& terms, size_t fileSize) {
  try {
    const ScanResult r = scanner.Scan(source, terms);
    return "hits " + std::to_string(r.Hits) + ", date " + std::to_string(r.HighDate);
  } catch (const Error& e) {
    return FailureText(e, fileSize);
  }
}

// What the scan of these compressed bytes must give: the decoder's own
// failure when it rejects them read to the end, else the scan of the text
// they decode to, failure and all.
std::string ExpectedScan(Compression f, const std::string& bytes, const MatchTerms& terms) {
  std::string text;
  try {
    text = Drain(*Decoding(f, bytes), 1 << 16);
  } catch (const FileError& e) {
    return FailureText(e, bytes.size());
  }
  PlainScanner plain;
  MemorySource source(text);
  return ScanText(plain, source, terms, bytes.size());
}

// A byte flipped anywhere: whatever the garbled bytes break first (the date
// rule of a hit, mostly), the scan reports the damage that decoding on to the
// member's, frame's or stream's check finds, as reading the file to its end
// would. A sound file's own date failure stands.
TEST(Decoders, DamageFoundByTheCheckStandsForWhatTheGarbledBytesBreak) {
  const std::string text = test::StampedLog(40, 4000);
  const MatchTerms get = MakeTerms("GET", "");
  for (Compression f : kFormats) {
    const std::string packed = Compress(f, text);
    std::vector<std::string> damaged;
    for (size_t k = 0; k < 24; ++k) damaged.push_back(test::Flipped(packed, 20 + (packed.size() - 40) * k / 24));
    damaged.push_back(test::Flipped(packed, packed.size() / 2, 64));
    damaged.push_back(Compress(f, text + kBadYear + test::StampedLog(41, 100)));  // sound
    for (size_t i = 0; i < damaged.size(); ++i) {
      const std::string want = ExpectedScan(f, damaged[i], get);
      for (size_t in : {size_t(1000), SIZE_MAX}) {
        FastScanner fast;
        const size_t size = damaged[i].size();
        EXPECT_EQ(ScanText(fast, *Decoding(f, damaged[i], in), get, size), want) << FormatName(f) << " case " << i;
        PlainScanner plain;
        EXPECT_EQ(ScanText(plain, *Decoding(f, damaged[i], in), get, size), want) << FormatName(f) << " case " << i;
      }
    }
  }
}

// The check reads on only to the end of the member (frame, stream) that the
// failing bytes came from: a sound member's failure stands, however damaged
// the member after it is; damage in that member itself is found.
TEST(Decoders, TheCheckEndsWithTheMemberTheFailureCameFrom) {
  const MatchTerms get = MakeTerms("GET", "");
  const std::string dateFailure = kBadYearFailure;
  for (Compression f : kFormats) {
    const std::string first = Compress(f, test::StampedLog(43, 50) + kBadYear);  // the member's last line
    const std::string second = Compress(f, test::StampedLog(44, 3000));
    const std::string garbled = test::Flipped(second, second.size() / 2, 64);
    for (size_t in : {size_t(1), size_t(999), SIZE_MAX}) {
      FastScanner fast;
      EXPECT_EQ(ScanText(fast, *Decoding(f, first + garbled, in), get, first.size() + garbled.size()), dateFailure)
          << FormatName(f) << " " << in;
      PlainScanner plain;
      EXPECT_EQ(ScanText(plain, *Decoding(f, first + garbled, in), get, first.size() + garbled.size()), dateFailure)
          << FormatName(f) << " " << in;
      // The damaged member first: the other one is never read.
      const std::string both = Compress(f, kBadYear + test::StampedLog(45, 3000));
      EXPECT_EQ(ScanText(fast, *Decoding(f, test::Flipped(both, both.size() / 2, 64) + first, in), get, both.size()),
                std::string(kDamagedPrefix) + "N")
          << FormatName(f) << " " << in;
    }
  }
}

// A stop while the check decodes on ends the scan as a stop, with neither
// failure reported.
TEST(Decoders, AStopDuringTheCheckEndsIt) {
  // Tells the stop flag once the check has begun.
  class Tripwire : public ByteSource {
   public:
    Tripwire(std::unique_ptr<ByteSource> inner, bool& tripped) : inner_(std::move(inner)), tripped_(tripped) {}
    size_t Read(char* buffer, size_t capacity) override { return inner_->Read(buffer, capacity); }
    void ThrowIfDamaged(const std::function<void()>& beforeRead) override {
      tripped_ = true;
      inner_->ThrowIfDamaged(beforeRead);
    }

   private:
    std::unique_ptr<ByteSource> inner_;
    bool& tripped_;
  };
  const std::string text = kBadYear + test::StampedLog(46, 20000);
  for (Compression f : kFormats) {
    bool stop = false;
    Tripwire trip(Decoding(f, Compress(f, text)), stop);
    WatchedSource watched(trip, [&stop] { return stop; });
    FastScanner fast(4096);
    EXPECT_THROW(fast.Scan(watched, MakeTerms("GET", "")), ScanCancelled) << FormatName(f);
    EXPECT_TRUE(stop) << FormatName(f);
  }
}

TEST(Decoders, CutShortEndsEarly) {
  std::mt19937_64 rng(8);
  const std::string text = RandomText(rng, 2000);
  for (Compression f : kFormats) {
    const std::string packed = Compress(f, text);
    for (size_t len : {kSniffBytes, size_t(20), packed.size() / 2, packed.size() - 1}) {
      for (size_t in : {size_t(1), SIZE_MAX})
        EXPECT_EQ(ErrorOf(f, packed.substr(0, len), in), "Compressed data in x.log.gz ends early")
            << FormatName(f) << " cut at " << len << " of " << packed.size();
    }
  }
}

TEST(Decoders, AfterACompleteGzipMemberOtherBytesAreIgnored) {
  const std::string a = "a line\n", gz = Compress(Compression::Gzip, a);
  EXPECT_EQ(Drain(*Decoding(Compression::Gzip, gz + std::string(100, '\0')), 64), a);
  EXPECT_EQ(Drain(*Decoding(Compression::Gzip, gz + "garbage\n"), 64), a);
  EXPECT_EQ(Drain(*Decoding(Compression::Gzip, gz + "\x1f", 1), 64), a);
  // What begins like another member is read as one, as gzip -d does.
  EXPECT_EQ(ErrorOf(Compression::Gzip, gz + "\x1f\x8b\x08"), "Compressed data in x.log.gz ends early");
  EXPECT_EQ(ErrorOf(Compression::Gzip, gz + "\x1f\x8bXXXXXXXXXXXXX").substr(0, 26), "Damaged compressed data in");
  const std::string bz = Compress(Compression::Bzip2, a);
  EXPECT_EQ(Drain(*Decoding(Compression::Bzip2, bz + "trailing\n"), 64), a);
  // zstd and xz refuse what is not theirs, as their own programs do.
  EXPECT_NE(ErrorOf(Compression::Zstd, Compress(Compression::Zstd, a) + "trailing\n"), "");
  EXPECT_NE(ErrorOf(Compression::Xz, Compress(Compression::Xz, a) + "trailing\n"), "");
}

// Files that open with part of a magic number, or text that looks like one,
// are plain text read byte for byte; a whole gzip signature is not.
TEST(Decoders, ShortMagicLookalikesArePlainText) {
  test::TempDir dir;
  struct Case {
    std::string bytes;
    Compression want;
  };
  const Case cases[] = {{std::string("\x1f\x8b"), Compression::None},
                        {std::string("\x1f\x8b\n"), Compression::None},
                        {std::string("\x28\xb5\x2f"), Compression::None},
                        {std::string("\xfd"
                                     "7zXZ"),
                         Compression::None},
                        {std::string("BZh9 is not a stream\n"), Compression::None},
                        {std::string("BZh"), Compression::None},
                        {std::string(""), Compression::None},
                        {std::string("\x1f\x8b\x08"), Compression::Gzip}};
  for (const Case& c : cases) {
    const std::string path = dir.Write("f.log", c.bytes);
    OpenedLog file = OpenForScan(path, "f.log");
    EXPECT_EQ(file.Format, c.want) << testing::PrintToString(c.bytes);
    EXPECT_EQ(file.Compressed(), c.want != Compression::None);
    const std::unique_ptr<ByteSource> bytes = WholeFileSource(file);
    if (c.want == Compression::None) {
      EXPECT_EQ(Drain(*bytes, 1), c.bytes);
    } else {
      EXPECT_THROW(Drain(*bytes, 1), FileError);
    }
  }
  // The two bytes are one record of their own.
  dir.Write("g.log", "\x1f\x8b");
  FastScanner fast;
  OpenedLog twoBytes = OpenForScan(dir.Path() + "g.log", "g.log");
  EXPECT_EQ(Scan(fast, *WholeFileSource(twoBytes), MakeTerms("", "")), (Outcome{1, 0}));
}

}  // namespace
}  // namespace tv
