// The whole standard output of a count over the bundled samples with the
// default match texts, byte for byte, against tests/cli/golden/samples.txt.
//
// After a change to the samples or to the output, regenerate the file and
// review its diff before committing it:
//   TALLYVANE_UPDATE_GOLDEN=1 build/tests/cli_tests --gtest_filter='SamplesGolden.*'
// or by hand, from the checkout (a fresh settings file, so that the saved
// values are the empty ones):
//   ini=$(mktemp -d)/Tallyvane.ini
//   LC_ALL=C build/bin/tallyvane-count --folder samples/ --no-save --ini "$ini" >tests/cli/golden/samples.txt
//
// The program lists files in the order the folder returns them, which differs
// between file systems; the file's lines are kept in whatever order they were
// written, and the check puts them in the order samples/ gives here before it
// compares. Every other byte is compared as it stands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"

namespace tv {
namespace {

const std::string kSamples = std::string(TALLYVANE_SAMPLES) + "/";
const std::string kGolden = std::string(TALLYVANE_GOLDEN_DIR) + "/samples.txt";

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

// The name a file line is for: the text between its padding and its count.
std::string NameOf(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  const size_t countStart = line.find_last_not_of("0123456789\n") + 1;
  const size_t nameEnd = line.find_last_not_of(' ', countStart - 1) + 1;
  return start < nameEnd ? line.substr(start, nameEnd - start) : std::string();
}

// The golden text with its file lines (those before "All files") in the
// order this machine's listing of samples/ gives.
std::string InListingOrder(const std::string& golden) {
  std::vector<std::string> lines = LinesOf(golden);
  const auto total = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return NameOf(l) == "All files"; });
  std::vector<std::string> listing;
  for (const auto& e : std::filesystem::directory_iterator(kSamples)) listing.push_back(e.path().filename().string());
  auto place = [&](const std::string& line) {
    return std::find(listing.begin(), listing.end(), NameOf(line)) - listing.begin();
  };
  std::stable_sort(lines.begin(), total, [&](const auto& a, const auto& b) { return place(a) < place(b); });
  std::string text;
  for (const auto& l : lines) text += l;
  return text;
}

TEST(SamplesGolden, CountOverTheSamplesPrintsExactlyTheGoldenText) {
  setenv("LC_ALL", "C", 1);  // the dates in the golden text are in the C locale's short form
  const test::CmdResult r = test::RunCount({"--folder", kSamples, "--no-save"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (getenv("TALLYVANE_UPDATE_GOLDEN")) {
    std::ofstream(kGolden, std::ios::binary) << r.out;
    GTEST_SKIP() << "wrote " << kGolden;
  }
  const std::string golden = test::ReadFile(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden << " is missing or empty";
  EXPECT_EQ(r.out, InListingOrder(golden))
      << "the golden text is " << kGolden << "; see the top of " << __FILE__ << " for how to regenerate it";
}

}  // namespace
}  // namespace tv
