/*
 * Puts one face on the settings file and its ledger: nearly every call passes both names on to
 * functions that read or write the files. The object keeps two names and a flag and changes none
 * of them after construction, so what one call leaves for the next lies in the files. A run first
 * opens what it compares against through OpenCounted or OpenVisitors, then its outcome goes to
 * Commit. The new-ledger flag has to reach both ends alike, which is why the openers and Commit
 * read the same member.
 */
#include "state/TallyService.h"

#include <cinttypes>

#include "platform/Text.h"
#include "state/Ledger.h"

namespace tv {

TallyService::TallyService(std::string iniFileName, std::string ledgerFileName, bool newLedger)
    : iniFileName_(std::move(iniFileName)), ledgerFileName_(std::move(ledgerFileName)), newLedger_(newLedger) {}

// Returned by value because the derived name is a temporary.
std::string TallyService::LedgerFileName() const {
  return ledgerFileName_.empty() ? LedgerFileNameFor(iniFileName_) : ledgerFileName_;
}

SavedValues TallyService::Load() const { return LoadSavedValues(iniFileName_, LedgerFileName()); }

SavedValues TallyService::Rewrite() const { return RewriteSavedValues(iniFileName_, LedgerFileName()); }

SavedValues TallyService::Current() const { return PeekSavedValues(iniFileName_, LedgerFileName()); }

std::unique_ptr<CountedLookup> TallyService::OpenCounted() const {
  std::unique_ptr<Ledger> ledger =
      OpenTallyLedger(iniFileName_, LedgerFileName(), newLedger_ ? LedgerNeed::New : LedgerNeed::Counted);
  if (ledger) return ledger;
  return std::make_unique<NoCountedContent>();
}

void TallyService::CheckLedger(bool newOnly) const {
  if (newOnly) {
    // The result is dropped at once; the call is made for what it throws. Going through
    // OpenCounted keeps the new-ledger choice the same as in the run itself.
    OpenCounted();
    return;
  }
  // Every save commits to the ledger: one that is lost is refused before
  // the run rather than at its save.
  OpenTallyLedger(iniFileName_, LedgerFileName(), LedgerNeed::Counted);
}

std::vector<CountedContent> TallyService::Contents() const {
  // Asks for the counted ledger whatever newLedger_ says, so a listing does not take a lost ledger
  // for an empty one.
  const std::unique_ptr<Ledger> ledger = OpenTallyLedger(iniFileName_, LedgerFileName(), LedgerNeed::Counted);
  return ledger ? ledger->All() : std::vector<CountedContent>{};
}

namespace {

// The visitors of the ledger as it was opened; a day's keys are read when asked for.
class LedgerVisitors : public SavedVisitors {
 public:
  explicit LedgerVisitors(std::unique_ptr<Ledger> ledger) : ledger_(std::move(ledger)) {}
  std::vector<uint64_t> DayKeys(DayNumber day) override { return ledger_->DayKeys(day); }

 private:
  // Owned here, so the ledger stays open as long as the run keeps its visitors. DayKeys uses it
  // unchecked: it must not be null, which OpenVisitors makes sure of before it builds this.
  std::unique_ptr<Ledger> ledger_;
};

}  // namespace

std::unique_ptr<SavedVisitors> TallyService::OpenVisitors() const {
  std::unique_ptr<Ledger> ledger =
      OpenTallyLedger(iniFileName_, LedgerFileName(), newLedger_ ? LedgerNeed::New : LedgerNeed::Counted);
  if (ledger) return std::make_unique<LedgerVisitors>(std::move(ledger));
  return std::make_unique<NoSavedVisitors>();
}

SavedValues TallyService::Commit(const RunOutcome& outcome) const {
  return AddRunToSavedValues(iniFileName_, LedgerFileName(), outcome.HighDate, outcome.TotalHits, outcome.Counted,
                             outcome.CountedAgainst, newLedger_, outcome.Days, outcome.NewVisitors);
}

SavedHistory TallyService::History() const { return ReadSavedHistory(iniFileName_, LedgerFileName()); }

void TallyService::Write(DateValue date, int64_t count) const {
  WriteSavedValues(iniFileName_, LedgerFileName(), date, count);
}

std::optional<SavedValues> TallyService::WriteTyped(const SavedValues& shown, DateValue date, int64_t count) const {
  return WriteSavedValuesIfUnchanged(iniFileName_, LedgerFileName(), shown, date, count);
}

int TallyService::Forget(const std::string& path, const std::function<ForgetList(Ledger&)>& contents) const {
  return ForgetCounted(iniFileName_, LedgerFileName(), path, contents);
}

std::vector<std::string> SaveQuestionLines(const RunOutcome& outcome, const SavedValues& saved) {
  std::vector<std::string> lines;
  const std::string savedText = ShortDateText(saved.Date);
  // A high date of zero or less means that no hit carried a date.
  if (outcome.HighDate > 0)
    lines.push_back("High date from files: " + ShortDateText(outcome.HighDate) + ", saved date: " + savedText);
  else
    lines.push_back("No file date information, saved date will remain at " + savedText);
  // Past the largest count the figure is still shown whole; the save then
  // refuses it.
  const std::optional<SavedValues> after = SavedValuesAfterRun(saved, outcome.TotalHits, outcome.HighDate);
  // The sum is taken unsigned because it can pass the signed range: 9223372036854775807 saved and
  // 5 new hits show as 9223372036854775812, where a signed addition would overflow.
  const std::string current = after ? FormatText("%" PRId64, after->Count)
                                    : FormatText("%" PRIu64, uint64_t(saved.Count) + uint64_t(outcome.TotalHits));
  lines.push_back("Current hit count is " + current + FormatText(", saved hit count is %" PRId64, saved.Count));
  return lines;
}

}  // namespace tv
