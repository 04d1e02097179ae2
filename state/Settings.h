// The settings file and the saved values kept in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "counting/CountedContent.h"
#include "counting/DayHits.h"
#include "counting/HitRules.h"
#include "counting/Visitors.h"
#include "platform/DateText.h"
#include "platform/Errors.h"
#include "state/History.h"
#include "state/SettingsLocation.h"

namespace tv {

class Ledger;

// What a use needs of the ledger (see OpenTallyLedger).
enum class LedgerNeed {
  Optional,  // loads, peeks, the history: a lost ledger is none
  Counted,   // every save, new-only runs, forgets: a lost ledger is refused
  New,       // a new ledger started on purpose: only where none is, or an empty one
};

struct SavedValues {
  DateValue Date = 0;
  int64_t Count = 0;
  bool operator==(const SavedValues&) const = default;
};

// What the saves kept: the hits per day the saved runs counted, and the
// adjustments, which together add up to the saved count.
struct SavedHistory {
  DayHits Days;
  std::vector<HistoryAdjustment> Adjustments;  // oldest first
  SavedValues Saved;
};

// A save that would take the saved count past the largest one it can hold.
class CountLimitError : public Error {
 public:
  using Error::Error;
};

// Every function below that names no ledger uses the one beside the settings
// file (LedgerFileNameFor). Every save commits the saved values to the ledger
// and to the settings file together, the ledger created by the first one, and
// the settings file gains "Generation", the number of that commit. The ledger
// keeps the history of the saves with them (see Ledger::Commit), which always
// adds up to the saved count it commits. Where the two numbers differ
// the ledger's values hold (a save that did not complete); where they agree the
// settings file's do (values edited by hand). A ledger that cannot be used
// fails a save with LedgerError naming it, and nothing is written.

// A ledger belongs to the settings file whose first commit made it: both keep
// its id ("Ledgerid" of "General"), and a ledger of another settings file is
// refused with LedgerError naming both. A ledger made before ledgers kept ids
// is taken over by the settings file whose "Generation" matches its own, and
// gains the id at its next commit. A ledger that is missing, or holds no
// commit, while the settings file's "Generation" shows saves made with one is
// never taken for a new one: a save, a forget or a run that counts against it
// is refused with LedgerError "The ledger %s is missing: ...", as writing the
// settings file alone would leave the history short of the saved count. Loads,
// peeks and the history take a ledger they cannot use for none.

// The file side of the start-up load: reads "Savedate" and "Savecount" of
// "General" (defaults 0), and when no file exists yet writes both back, which
// creates it; a first start that meets another one creating the file takes
// that file's values. Throws SettingsError "Unable to write to %s" when that
// write is refused.
// With a ledger that disagrees, the ledger's values are written back.
SavedValues LoadSavedValues(const std::string& iniFileName, const std::string& ledgerFileName);
SavedValues LoadSavedValues(const std::string& iniFileName);

// The values a save would start from now, as LoadSavedValues finds them,
// without writing anything: defaults for a missing or unreadable file, the
// settings file's values when the ledger cannot be used.
SavedValues PeekSavedValues(const std::string& iniFileName, const std::string& ledgerFileName);

// Writes "Savedate" and "SaveCount" into "General" as given (values typed by
// hand), in one replacement of the file under SettingsLock, and commits them
// to the ledger, where the change of the count becomes an adjustment made
// now. Throws SettingsError "Unable to write to %s" and LedgerError; the old
// files then stay as they were.
void WriteSavedValues(const std::string& iniFileName, const std::string& ledgerFileName, DateValue date, int64_t count);
void WriteSavedValues(const std::string& iniFileName, DateValue date, int64_t count);
// The same, only while the file still holds `shown` (the values the hand edit
// started from); otherwise nothing is written and the values it holds now are
// returned, so that an edit never overwrites a save it has not seen.
std::optional<SavedValues> WriteSavedValuesIfUnchanged(const std::string& iniFileName,
                                                       const std::string& ledgerFileName, const SavedValues& shown,
                                                       DateValue date, int64_t count);

// The saved date after a count run: the run's latest date when there is one
// on or after the saved date, else the saved date. It never moves back.
DateValue NewSavedDate(DateValue highDate, DateValue savedDate);

// The saved values after a count run with these hits and latest date: the
// hits added to the count, the date moved forward only. nullopt when the count
// would pass the largest one it can hold.
std::optional<SavedValues> SavedValuesAfterRun(const SavedValues& saved, int64_t hits, DateValue highDate);

// Takes a count run over into the file under SettingsLock: adds hits to the
// count found in the file at that moment and moves its date forward to
// highDate, so that runs saving at once each add their own hits. Returns the
// values written. Throws SettingsError "Unable to write to %s", also when the
// lock cannot be had within SettingsLock::kWait; nothing is written then.
// The ledger is created when missing, and the contents counted (a new-only
// run), the run's hits per day and its new visitors (a once-a-day run; see
// Ledger::Commit) are committed with the values. countedAgainst is the ledger
// generation a new-only run looked its files up in (0 for no ledger): when
// another save has committed since, the run may have counted the same lines
// again, so nothing is saved and LedgerError asks for a new count. A count
// that would pass the largest one throws CountLimitError and writes nothing.
SavedValues AddRunToSavedValues(const std::string& iniFileName, const std::string& ledgerFileName, DateValue highDate,
                                int64_t hits, const CountedFiles& counted,
                                std::optional<int64_t> countedAgainst = std::nullopt, bool newLedger = false,
                                const DayHits& days = {}, const std::vector<VisitorKey>& visitors = {});
SavedValues AddRunToSavedValues(const std::string& iniFileName, DateValue highDate, int64_t hits);
// newLedger: the run counted against a new ledger started on purpose, which
// is created, or taken where it is empty, though the settings file shows saves
// made with a lost one; one that holds commits is refused with LedgerError.
// A save that fails leaves no ledger it created.

// The saved history as the files are now, without the lock; writes nothing.
// Where the saved count differs from what the ledger's history adds up to (a
// settings file edited outside the program, a count from before the history,
// no ledger yet) the difference is shown as one more adjustment, made when the
// settings file was last written, so that the history adds up to the saved
// values returned. Throws LedgerError for a ledger that is damaged or another
// settings file's; a missing one is an empty history.
SavedHistory ReadSavedHistory(const std::string& iniFileName, const std::string& ledgerFileName);

// The ledger of this settings file for `need`, read as the file is now,
// without its lock; nullptr when there is none (yet). Throws LedgerError as
// the uses above do. For a new-only run's lookups and for listing.
std::unique_ptr<Ledger> OpenTallyLedger(const std::string& iniFileName, const std::string& ledgerFileName,
                                        LedgerNeed need);

// Forgets, under SettingsLock, what a file at path was counted as: the place
// noted there, its content and those that `contents` finds in the ledger, with
// every place noting them. Returns how many were removed (0 without a ledger). A removal moves
// the ledger's generation on together with the settings file, as a save does,
// so that a new-only run counting meanwhile is refused its save rather than
// writing the forgotten contents back. Throws LedgerError, and SettingsError
// "Unable to write to %s" (the ledger is then rolled back).
int ForgetCounted(const std::string& iniFileName, const std::string& ledgerFileName, const std::string& path,
                  const std::function<ForgetList(Ledger&)>& contents);

// The start-up's write-back under SettingsLock: the values in the file now,
// written again as WriteSavedValues spells them (so "0x10" becomes "16"), and
// returned. A save made since the load is kept, not overwritten.
SavedValues RewriteSavedValues(const std::string& iniFileName, const std::string& ledgerFileName);
SavedValues RewriteSavedValues(const std::string& iniFileName);

// "Lastfolder" of "General": the input folder of the last count run, which
// an installed window starts on. nullopt when missing, empty or unreadable.
std::optional<std::string> ReadLastFolder(const std::string& iniFileName);
// Writes "Lastfolder", every other line of the file kept. A folder text with
// a line break cannot be one entry and is not kept. Throws SettingsError
// "Unable to write to %s".
void WriteLastFolder(const std::string& iniFileName, const std::string& folder);

// "Newonly" of "General": whether runs count only lines the ledger has not
// counted yet. False when missing or not "1".
bool ReadNewOnly(const std::string& iniFileName);
// Writes "Newonly" as "1" or "0", every other line of the file kept. Throws
// SettingsError "Unable to write to %s".
void WriteNewOnly(const std::string& iniFileName, bool on);

// The hit rules of "General": "Status" (a status list), "Exclude1",
// "Exclude2", ... (one exclude text each, numbered from 1 without a gap),
// "Nocrawlers" and "Onceaday" ("1" for on) and "Crawlerlist" (a crawler list
// file). Missing entries are rules that are off; nothing is checked here
// (MakeRules does that).
RuleTexts ReadRules(const std::string& iniFileName);
// The name of the entry that ReadRules took the exclude text at `index` of its
// list from ("Exclude3" when an empty "Exclude2" came before); "Exclude" and
// index + 1 when the file holds no such text.
std::string ExcludeEntryName(const std::string& iniFileName, size_t index);
// Writes those entries (dropping exclude entries past the last text and
// entries of rules turned off), every other line of the file kept. A text
// with a line break cannot be one entry: SettingsError names it and nothing
// is written. Throws SettingsError "Unable to write to %s".
void WriteRules(const std::string& iniFileName, const RuleTexts& rules);

}  // namespace tv
