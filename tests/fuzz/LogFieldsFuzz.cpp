// A status list and a record: the status list either fails with a message
// naming the list or one of its items, or gives statuses of 100 to 999 that
// read back the same from their text; the fields of the record (and of the
// record upper-cased) are those of a plain reader below that takes one byte at
// a time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counting/HitRules.h"
#include "counting/LogFields.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct Plain {
  size_t clientEnd = 0;
  std::optional<int> status;
  size_t agentStart = 0, agentEnd = 0;
};

Plain ReadPlain(std::string_view r) {
  Plain p;
  p.clientEnd = r.find(' ');
  if (p.clientEnd == std::string_view::npos) p.clientEnd = r.size();
  // Each byte in turn: outside or inside quotes, and whether the byte before
  // was an escaping backslash.
  int texts = 0;
  bool inside = false, escaped = false;
  size_t requestEnd = std::string_view::npos;
  for (size_t i = 0; i < r.size(); ++i) {
    const char c = r[i];
    if (!inside) {
      if (c == '"') {
        inside = true;
        ++texts;
        if (texts > 1) p.agentStart = p.agentEnd = i + 1;
      }
      continue;
    }
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      inside = false;
      if (texts == 1) requestEnd = i;
      continue;
    }
    if (texts > 1) p.agentEnd = i + 1;
  }
  if (requestEnd == std::string_view::npos) {
    p.agentStart = p.agentEnd = 0;
    return p;
  }
  size_t i = requestEnd + 1;
  while (i < r.size() && r[i] == ' ') ++i;
  std::string digits;
  while (i < r.size() && r[i] >= '0' && r[i] <= '9') digits += r[i++];
  if (!digits.empty() && digits.size() <= 9 && (i == r.size() || r[i] == ' ')) p.status = std::stoi(digits);
  return p;
}

void CheckFields(std::string_view record) {
  const tv::LogFields f = tv::ReadLogFields(record);
  const Plain p = ReadPlain(record);
  FUZZ_CHECK(f.Client.data() == record.data() && f.Client.size() == p.clientEnd);
  FUZZ_CHECK(f.Status == p.status);
  if (p.agentEnd > p.agentStart) {
    FUZZ_CHECK(f.UserAgent.data() == record.data() + p.agentStart);
    FUZZ_CHECK(f.UserAgent.size() == p.agentEnd - p.agentStart);
  } else {
    FUZZ_CHECK(f.UserAgent.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [list, record] = tv::fuzz::SplitAtLineFeed(data, size);
  try {
    const std::vector<tv::StatusSpan> spans = tv::ParseStatusList(list);
    for (const tv::StatusSpan& s : spans) FUZZ_CHECK(100 <= s.First && s.First <= s.Last && s.Last <= 999);
    FUZZ_CHECK(tv::ParseStatusList(tv::StatusListText(spans)) == spans);
  } catch (const tv::RuleError& e) {
    FUZZ_CHECK(e.Message().rfind("The status list ", 0) == 0);
  }
  CheckFields(record);
  CheckFields(tv::AsciiUpperText(record));
  return 0;
}
