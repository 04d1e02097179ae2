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

std::string IsoDate(DateValue date) {
  if (date <= 0) return "-";
  static const DateFormat iso = DateFormatFromLocalePattern("%Y-%m-%d");
  return FormatDate(iso, date);
}

int Failed(ShownStream& messages, const std::exception& e) {
  messages.WriteLine("tallyvane-count: " + ErrorReportText(FailureMessage(e)));
  return 1;
}

}  // namespace

int ListLedger(const std::string& ledgerFileName, ShownStream& out, ShownStream& messages) {
  try {
    const auto ledger = Ledger::OpenExisting(ledgerFileName);
    if (ledger)
      for (const CountedContent& c : ledger->All())
        out.WriteLine(FormatText("%s\t%" PRId64 "\t%" PRId64 "\t%s", c.HolderPath.c_str(), c.Offset, c.Hits,
                                 IsoDate(c.HighDate).c_str()));
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    return Failed(messages, e);
  }
  return 0;
}

int ForgetFile(const TallyService& tally, const std::string& path, ShownStream& out, ShownStream& messages) {
  try {
    const std::string where = LedgerPath(path);
    // The file as it is now, when it can be read: every content a new-only
    // run would take it for.
    const int removed = tally.Forget(where, [&](Ledger& ledger) {
      try {
        return ContentsHeldBy(where, ledger);
      } catch (const FileError&) {
        return ContentNames{};
      }
    });
    out.WriteLine(FormatText("Forgot %d ledger entr%s of %s", removed, removed == 1 ? "y" : "ies", where.c_str()));
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    return Failed(messages, e);
  }
  return 0;
}

}  // namespace tv
