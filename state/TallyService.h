// The tally: the saved count and date in the settings file and, beside it,
// the ledger of what new-only runs have counted. The window and the command
// line reach both only through this service: it hands a run what it looks its
// files up in, takes a run's outcome over in one commit under the settings
// file's lock, and writes the values typed by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "counting/CountRun.h"
#include "counting/CountedContent.h"
#include "counting/DayHits.h"
#include "platform/DateText.h"
#include "state/History.h"
#include "state/Settings.h"

namespace tv {

class Ledger;

class TallyService {
 public:
  // ledgerFileName empty: the ledger named after the settings file
  // (LedgerFileNameFor), looked up anew at each use. newLedger: new-only runs
  // start a new ledger on purpose, where the old one is lost (see
  // AddRunToSavedValues).
  explicit TallyService(std::string iniFileName, std::string ledgerFileName = {}, bool newLedger = false);

  const std::string& IniFileName() const { return iniFileName_; }
  std::string LedgerFileName() const;

  // The start-up load and its write-back (LoadSavedValues and
  // RewriteSavedValues).
  SavedValues Load() const;
  SavedValues Rewrite() const;
  // The values a save would start from now; writes nothing.
  SavedValues Current() const;

  // What a new-only run looks its files up in: the ledger as it is now, or an
  // empty one while there is none. Throws LedgerError naming a ledger that
  // cannot be used, belongs to another settings file, or is missing although
  // the settings file shows saves made with it. Safe to call from the run's
  // thread.
  std::unique_ptr<CountedLookup> OpenCounted() const;

  // Throws the LedgerError a run would meet: for a new-only run as
  // OpenCounted, for any other the one its save would meet (a ledger there
  // that cannot be used, belongs to another settings file, or is missing
  // although the settings file shows saves made with it). Writes nothing.
  void CheckLedger(bool newOnly) const;

  // Every content the ledger holds, ordered by the path it was last seen at;
  // none without a ledger. Throws LedgerError as OpenCounted does.
  std::vector<CountedContent> Contents() const;

  // The visitors counted and saved before, for a run with the once-a-day
  // rule: the ledger's as it is now, or none while there is none. Throws
  // LedgerError as OpenCounted does. Safe to call from the run's thread.
  std::unique_ptr<SavedVisitors> OpenVisitors() const;

  // Yes to "Save new values?": adds the outcome's hits to the count in the
  // file at this moment and moves its date forward, with what it counted, in
  // one commit; returns the values written. Throws SettingsError, LedgerError
  // (the ledger changed since the run looked its files up, or holds a visitor
  // of outcome.NewVisitors: another run saved it meanwhile) or
  // CountLimitError, and nothing is written then.
  SavedValues Commit(const RunOutcome& outcome) const;

  // The saved history, read as the files are now (ReadSavedHistory); writes
  // nothing. Empty, with the saved values, before the first save.
  SavedHistory History() const;

  // Values typed by hand, written as given (WriteSavedValues).
  void Write(DateValue date, int64_t count) const;
  // Values typed by hand, written while the file still holds `shown`, the
  // values the edit started from; otherwise nothing is written and the values
  // it holds now are returned.
  std::optional<SavedValues> WriteTyped(const SavedValues& shown, DateValue date, int64_t count) const;

  // Forgets what the file at path was counted as (ForgetCounted).
  int Forget(const std::string& path, const std::function<ForgetList(Ledger&)>& contents) const;

  // "Count only new lines" and the folder an installed window starts on.
  bool NewOnly() const { return ReadNewOnly(iniFileName_); }
  void SetNewOnly(bool on) const { WriteNewOnly(iniFileName_, on); }
  std::optional<std::string> LastFolder() const { return ReadLastFolder(iniFileName_); }
  // The hit rules kept in the settings file (ReadRules, WriteRules).
  RuleTexts Rules() const { return ReadRules(iniFileName_); }
  void SetRules(const RuleTexts& rules) const { WriteRules(iniFileName_, rules); }
  void SetLastFolder(const std::string& folder) const { WriteLastFolder(iniFileName_, folder); }

 private:
  std::string iniFileName_;
  std::string ledgerFileName_;  // empty: LedgerFileNameFor(iniFileName_)
  bool newLedger_ = false;
};

// The lines a run with hits shows before "Save new values?": its latest date
// against the saved one, and the count a Yes would leave against the saved
// count.
std::vector<std::string> SaveQuestionLines(const RunOutcome& outcome, const SavedValues& saved);

}  // namespace tv
