/*
 * Prints what the ledger holds as tab-separated lines, and takes one file's entries out of it.
 * Both commands go through TallyService, check their output before they report success, and turn
 * an exception into a message and an exit status.
 */
#include "cli/LedgerCommands.h"

#include <cinttypes>
#include <memory>

#include "counting/NewLines.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/Ledger.h"
#include "state/TallyService.h"

namespace tv {

namespace {

// A date of 0 or below is no date and shows as "-". The format is static, so its pattern is parsed
// once however many entries are listed.
std::string IsoDate(DateValue date) {
  if (date <= 0) return "-";
  static const DateFormat iso = DateFormatFromLocalePattern("%Y-%m-%d");
  return FormatDate(iso, date);
}

}  // namespace

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. The cast to unsigned char keeps
// them out of the c < 0x20 test where char is signed. Byte 0x1b gives digits 1 and 11, so \x1b.
std::string EscapedPath(const std::string& path) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

int ListLedger(const TallyService& tally, ShownStream& out, ShownStream& messages) {
  try {
    for (const CountedContent& c : tally.Contents())
      out.WriteLine(FormatText("%s\t%" PRId64 "\t%" PRId64 "\t%s", EscapedPath(c.HolderPath).c_str(), c.Offset, c.Hits,
                               IsoDate(c.HighDate).c_str()));
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    return ReportFailure(messages, e);
  }
  return 0;
}

int ForgetFile(const TallyService& tally, const std::string& path, ShownStream& out, ShownStream& messages) {
  try {
    const std::string where = LedgerPath(path);
    // The file as it is now, when it can be read: every content a new-only
    // run would take it for.
    const int removed = tally.Forget(where, [&](Ledger& ledger) {
      // A file that cannot be read gives no contents but does not stop the command; other
      // exceptions reach the outer handler.
      try {
        return ContentsHeldBy(where, ledger);
      } catch (const FileError&) {
        return ForgetList{};
      }
    });
    out.WriteLine(FormatText("Forgot %d ledger entr%s of %s", removed, removed == 1 ? "y" : "ies", where.c_str()));
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    return ReportFailure(messages, e);
  }
  return 0;
}

}  // namespace tv
