// The ledger: a SQLite database beside the settings file recording, per file
// content, how far it has been counted and where files holding it were seen, together with the saved values and a
// generation number that the settings file repeats, the saved history: the
// hits per day of every saved run and the changes of the count no run made,
// and the visitors that saved once-a-day runs counted, per day. It changes only in one
// transaction with the settings file, so a crash leaves the two in agreement
// or the settings file recognisably behind or ahead.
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
#include "counting/Visitors.h"
#include "platform/Errors.h"
#include "state/History.h"

struct sqlite3;

namespace tv {

// A ledger that cannot be opened, read or written; the message names it.
class LedgerError : public Error {
 public:
  using Error::Error;
};

// Tallyvane.ini -> Tallyvane.ledger: a name ending in ".ini", in lower case,
// has it replaced by ".ledger"; any other name gains "-ledger" (tally ->
// tally-ledger, a.INI -> a.INI-ledger), so that two settings files never
// share a ledger by their names. A symbolic link is followed first, to the
// file a save through it writes, so that every name of one settings file has
// one ledger.
std::string LedgerFileNameFor(const std::string& settingsName);

// The settings file a ledger belongs to: the id both keep (its "Ledgerid"),
// and where that file was when it made the ledger, for messages.
struct LedgerOwner {
  std::string Id;
  std::string SettingsFile;
};

struct LedgerTotals {
  int64_t Generation = 0;  // 0 before the first commit
  int64_t SavedCount = 0;
  DateValue SavedDate = 0;
};

// The history as the last commit left it. Days, undated and adjustments add
// up to Sum, which each commit makes the saved count it commits; a ledger of
// the release before the history has none, and a Sum of 0.
struct LedgerHistory {
  DayHits Days;
  std::vector<HistoryAdjustment> Adjustments;  // oldest first
  int64_t Sum = 0;
  LedgerTotals Totals;
};

class Ledger : public CountedLookup {
 public:
  // The ledger at path, or nullptr when there is no file there.
  static std::unique_ptr<Ledger> OpenExisting(const std::string& path);
  // The ledger at path, created empty when missing.
  static std::unique_ptr<Ledger> OpenOrCreate(const std::string& path);
  ~Ledger() override;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  const std::string& Path() const { return path_; }
  // Opened for reading only: the file, or its folder, cannot be written (a
  // file with no write bit counts as read-only for root too). Such an opening
  // leaves no -wal or -shm file behind.
  bool ReadOnly() const { return readOnly_; }

  // The settings file this ledger belongs to; nullopt for a ledger made
  // before ledgers kept one.
  std::optional<LedgerOwner> Owner() const;
  // Records the owner; only inside an open transaction, from the alsoWrite of
  // Commit or Forget, so that it lasts exactly when that commit does.
  void SetOwner(const LedgerOwner& owner);
  // Writes the pages of the open transaction out now, so that a full disk
  // shows before the settings file is written rather than at the commit.
  void WriteOut();
  // A fresh random id for a new ledger's owner.
  static std::string NewId();

  std::vector<CountedContent> WithKey(const Fingerprint& key) override;
  std::vector<FilePlace> PlacesUnder(const std::string& folder) override;

  // Every content, ordered by the path it was counted in last.
  std::vector<CountedContent> All() const;
  LedgerTotals Totals() const;
  int64_t Generation() override { return Totals().Generation; }

  // Everything in the history, read in one transaction.
  LedgerHistory History() const;

  // One transaction: what the files taught, in their order (each content
  // replacing those it goes on from, each place the one of its path), the
  // run's hits per day added to the history, the saved values and the next
  // generation number; alsoWrite(generation) runs while it is open (to write
  // the settings file), and a throw from it rolls everything back. Returns
  // the generation.
  // Whatever part of savedCount the history does not hold after the run's
  // days are added (a count typed by hand, a settings file edited outside the
  // program, a count from before the history) becomes an adjustment, at the
  // time of the commit: the history then always adds up to the saved count.
  // The run's new visitors (ordered; see RunOutcome::NewVisitors) are kept
  // with their days; one the ledger holds already was counted by another run
  // since this one read that day's keys, and the commit is refused with
  // LedgerError, nothing written.
  int64_t Commit(const CountedFiles& updates, const DayHits& days, const std::vector<VisitorKey>& visitors,
                 int64_t savedCount, DateValue savedDate, const std::function<void(int64_t generation)>& alsoWrite);

  // The visitor keys saved for that day, in one indexed read; none for a
  // read-only ledger of a release before them. Each visitor a day costs the
  // file about 20 bytes: a day of a million visitors makes it 19.6 MB larger
  // (measured with a million random keys saved for one day, and alike for
  // days saved out of their order).
  std::vector<uint64_t> DayKeys(DayNumber day);

  // Removes the place noted at path, and the contents it and `what` name;
  // with what.CountWholeNext it notes the path for the next run to count
  // whole instead. Returns the number of places and contents removed, or 1
  // for the note. When
  // it removes any, the generation moves on in the same transaction, as a
  // commit's does, so that a run that looked its files up before cannot save
  // them back; alsoWrite(generation) then runs while it is open, and a throw
  // from it rolls everything back.
  int Forget(const std::string& path, const ForgetList& what = {},
             const std::function<void(int64_t generation)>& alsoWrite = {});

 private:
  struct Statements;
  Ledger(std::string path, sqlite3* db);
  Statements& Prepared();
  void Exec(const char* sql) const;
  // A ledger of a release before gains what it lacks (an empty history, an
  // empty table of visitors), in one transaction.
  void Upgrade();
  // Runs body in one write transaction: all of it lasts, or, when it throws
  // or the commit is refused, none of it.
  void InWriteTransaction(const std::function<void()>& body);
  // Inside Commit: adds the run's days and whatever else savedCount needs to
  // the history; returns the undated hits the totals row keeps.
  int64_t AddToHistory(const DayHits& days, int64_t savedCount);
  // Inside Commit: the run's new visitors; throws LedgerError for one held already.
  void AddVisitors(const std::vector<VisitorKey>& visitors);
  [[noreturn]] void Fail(const std::string& what) const;
  std::string path_;
  sqlite3* db_;                     // open for the life of the object
  std::unique_ptr<Statements> st_;  // prepared once, for the questions a run asks for every file
  bool readOnly_ = false;
  int schema_ = 0;  // the version it was opened at, after any upgrade
};

}  // namespace tv
