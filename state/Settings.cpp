#include "state/Settings.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/FileReplace.h"
#include "state/IniFile.h"
#include "state/Ledger.h"
#include "state/SettingsLock.h"

namespace tv {

namespace {

constexpr const char* kSection = "General";

using Entries = std::vector<std::pair<const char*, std::string>>;

SettingsError Refused(const std::string& iniFileName) {
  return SettingsError(FormatText("Unable to write to %s", iniFileName.c_str()));
}

// The file's text as the lock holder sees it. Rewriting a file we could not
// read would lose what it holds.
IniText LockedText(const SettingsLock& lock) {
  const FileContents old = lock.Read();
  if (old.Exists && !old.Readable) throw Refused(lock.Path());
  return IniText(old.Bytes);
}

// All entries of one group land in one replacement of the file, so a refused
// write leaves every old value.
void WriteEntries(SettingsLock& lock, IniText ini, const Entries& entries) {
  try {
    for (const auto& [key, value] : entries) ini.WriteString(kSection, key, value);
  } catch (const std::invalid_argument&) {
    throw Refused(lock.Path());  // a date text with a line break, from a strange locale
  }
  lock.Replace(ini.Text());
}

SavedValues ValuesIn(const IniText& ini) {
  SavedValues v;
  if (auto text = ini.ReadString(kSection, "Savedate"))
    if (auto date = ParseShortDate(*text)) v.Date = *date;
  if (auto text = ini.ReadString(kSection, "Savecount"))
    if (auto count = ParseInt64(*text)) v.Count = *count;
  return v;
}

std::string DecimalText(int64_t value) { return FormatText("%" PRId64, value); }

// The generation of the last ledger commit that the settings file took part
// in; 0 when it never did.
int64_t GenerationIn(const IniText& ini) {
  if (auto text = ini.ReadString(kSection, "Generation"))
    if (auto g = ParseInt64(*text)) return *g;
  return 0;
}

// The id of the ledger the settings file belongs with; nullopt before its
// first commit to one.
std::optional<std::string> LedgerIdIn(const IniText& ini) {
  auto id = ini.ReadString(kSection, "Ledgerid");
  if (id && id->empty()) return std::nullopt;
  return id;
}

// The values the settings file held before the ledger's first commit, which
// that commit writes beside its own: should the commit itself not last (a
// kill after the settings file was replaced), they are the ones to go back to,
// as the ledger holds none yet.
std::optional<SavedValues> BeforeFirstCommitIn(const IniText& ini) {
  const auto count = ini.ReadString(kSection, "Beforecount");
  if (!count || count->empty()) return std::nullopt;
  SavedValues v;
  if (auto c = ParseInt64(*count)) v.Count = *c;
  if (auto text = ini.ReadString(kSection, "Beforedate"))
    if (auto date = ParseShortDate(*text)) v.Date = *date;
  return v;
}

// The settings file took part in the ledger's first commit, which did not
// last: it keeps the values from before it and the id of the ledger, which was
// made for it and holds nothing else.
bool FirstCommitCutShort(const IniText& ini, const Ledger& ledger) {
  if (GenerationIn(ini) != 1 || !BeforeFirstCommitIn(ini) || ledger.Totals().Generation != 0) return false;
  const std::optional<LedgerOwner> owner = ledger.Owner();
  return owner && LedgerIdIn(ini) == owner->Id;
}

std::string AbsoluteName(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Refuses a ledger that another settings file keeps its tally with: its id
// differs from the one this file keeps, or, for a ledger made before ledgers
// kept ids, its generation differs from this file's (the file that made it
// would have taken part in its last commit).
void CheckBelongs(const std::string& iniFileName, const IniText& iniText, const Ledger& ledger) {
  const std::optional<std::string> id = LedgerIdIn(iniText);
  const std::string ini = AbsoluteName(iniFileName);
  if (const std::optional<LedgerOwner> owner = ledger.Owner()) {
    if (id == owner->Id) return;
    const std::string tail = "; use that settings file, or move the ledger away and start a new one with --new-ledger";
    if (owner->SettingsFile == ini)
      throw LedgerError(
          FormatText("The ledger %s belongs to an earlier settings file at %s, not to the one there now "
                     "(their ledger ids differ)%s",
                     ledger.Path().c_str(), ini.c_str(), tail.c_str()));
    throw LedgerError(FormatText("The ledger %s belongs to the settings file %s, not to %s (their ledger ids differ)%s",
                                 ledger.Path().c_str(), owner->SettingsFile.c_str(), ini.c_str(), tail.c_str()));
  }
  const int64_t generation = ledger.Totals().Generation;
  if (!id && GenerationIn(iniText) == generation) return;
  if (id)
    throw LedgerError(
        FormatText("The ledger %s belongs to another settings file, not to %s, which keeps the id of "
                   "another ledger; use that settings file, or move the ledger away and start a new "
                   "one with --new-ledger",
                   ledger.Path().c_str(), ini.c_str()));
  throw LedgerError(FormatText(
      "The ledger %s belongs to another settings file, not to %s: it shows %lld saves, the settings file %lld; use "
      "that settings file, or move the ledger away and start a new one with --new-ledger",
      ledger.Path().c_str(), ini.c_str(), static_cast<long long>(generation),
      static_cast<long long>(GenerationIn(iniText))));
}

// The ledger this settings file keeps its tally with, as `need` wants it:
// nullptr when there is none yet. One that belongs to another settings file
// is refused. One that is missing, or holds no commit, although the settings
// file shows saves made with one, is refused where lines are counted against
// it, and is no ledger for saves without counted contents, which never need
// it; a new ledger is started only where none is or an empty one.
std::unique_ptr<Ledger> TallyLedger(const std::string& iniFileName, const IniText& ini,
                                    const std::string& ledgerFileName, LedgerNeed need) {
  if (ledgerFileName.empty()) return nullptr;
  std::unique_ptr<Ledger> ledger = Ledger::OpenExisting(ledgerFileName);
  if (ledger && ledger->Totals().Generation > 0) {
    CheckBelongs(iniFileName, ini, *ledger);
    if (need == LedgerNeed::New)
      throw LedgerError(
          FormatText("The ledger %s already holds what was counted: --new-ledger starts a new ledger "
                     "only where none is, or an empty one; move it away first",
                     ledgerFileName.c_str()));
    return ledger;
  }
  const int64_t saves = GenerationIn(ini);
  // Its first commit did not last: it is this settings file's all the same.
  if (ledger && FirstCommitCutShort(ini, *ledger)) return ledger;
  if (saves > 0 && need == LedgerNeed::Counted)
    throw LedgerError(
        FormatText("The ledger %s is missing: the settings file %s shows %lld saves made with it; "
                   "restore it, or start a new one with --new-ledger",
                   ledgerFileName.c_str(), iniFileName.c_str(), static_cast<long long>(saves)));
  if (saves > 0 && need == LedgerNeed::Optional) return nullptr;
  return ledger;
}

// The settings file and the ledger agree when the ledger never committed, or
// when the file took part in its last commit. The file then holds the saved
// values, also when they were edited by hand since.
bool Agree(const IniText& ini, const Ledger* ledger) {
  if (!ledger) return true;
  const int64_t generation = ledger->Totals().Generation;
  if (generation == 0) return !FirstCommitCutShort(ini, *ledger);
  return generation == GenerationIn(ini);
}

// The saved values a save starts from. Where the two disagree the ledger's
// win: either a commit whose settings write never happened, or a settings
// write whose commit did not last, and in both the ledger tells which lines
// were counted.
SavedValues Current(const IniText& ini, const Ledger* ledger) {
  if (Agree(ini, ledger)) return ValuesIn(ini);
  const LedgerTotals t = ledger->Totals();
  if (t.Generation == 0) return *BeforeFirstCommitIn(ini);
  return {t.SavedDate, t.SavedCount};
}

Entries SavedEntries(const SavedValues& v, const char* countKey) {
  return {{"Savedate", ShortDateText(v.Date)}, {countKey, DecimalText(v.Count)}};
}

// Inside a commit's transaction: makes the ledger this settings file's when
// it is no one's yet, writes the ledger's pages out (a full disk shows there,
// before the settings file changes), then writes the settings file with the
// commit's generation and the ledger's id.
void CompleteCommit(SettingsLock& lock, const IniText& ini, Ledger& ledger, const SavedValues& before, Entries entries,
                    int64_t generation) {
  std::optional<LedgerOwner> owner = ledger.Owner();
  if (!owner) {
    owner = LedgerOwner{Ledger::NewId(), AbsoluteName(lock.Path())};
    ledger.SetOwner(*owner);
  }
  ledger.WriteOut();
  entries.emplace_back("Generation", DecimalText(generation));
  entries.emplace_back("Ledgerid", owner->Id);
  if (generation == 1) {
    entries.emplace_back("Beforedate", ShortDateText(before.Date));
    entries.emplace_back("Beforecount", DecimalText(before.Count));
  } else {
    entries.emplace_back("Beforedate", "");
    entries.emplace_back("Beforecount", "");
  }
  WriteEntries(lock, ini, entries);
}

void CheckWritable(const Ledger& ledger) {
  if (ledger.ReadOnly())
    throw LedgerError(FormatText("The ledger %s cannot be used: it is read-only", ledger.Path().c_str()));
}

// Writes the values, and with a ledger commits them there first, with the
// contents counted, in one transaction that the settings write completes: a
// refused settings write rolls the ledger back.
void Store(SettingsLock& lock, const IniText& ini, Ledger* ledger, const SavedValues& before, const SavedValues& v,
           const CountedFiles& counted, const char* countKey) {
  if (!ledger) {
    WriteEntries(lock, ini, SavedEntries(v, countKey));
    return;
  }
  CheckWritable(*ledger);
  ledger->Commit(counted, v.Count, v.Date, [&](int64_t generation) {
    CompleteCommit(lock, ini, *ledger, before, SavedEntries(v, countKey), generation);
  });
}

// Writes the values a start found back into the settings file, with the
// ledger's generation where the two disagreed, so that they agree again.
void WriteBack(SettingsLock& lock, const IniText& ini, const Ledger* ledger, const SavedValues& v,
               const char* countKey) {
  Entries entries = SavedEntries(v, countKey);
  if (!Agree(ini, ledger)) {
    const int64_t generation = ledger->Totals().Generation;
    entries.emplace_back("Generation", DecimalText(generation));
    if (generation == 0) {
      // Back to before the first commit: no ledger took part yet.
      entries.emplace_back("Ledgerid", "");
      entries.emplace_back("Beforedate", "");
      entries.emplace_back("Beforecount", "");
    }
  }
  WriteEntries(lock, ini, entries);
}

}  // namespace

SavedValues LoadSavedValues(const std::string& iniFileName, const std::string& ledgerFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  std::unique_ptr<Ledger> ledger;
  try {
    ledger = TallyLedger(iniFileName, IniText(file.Readable ? file.Bytes : std::string()), ledgerFileName,
                         LedgerNeed::Optional);
  } catch (const LedgerError&) {
    // Shown by the first save or new-only run that needs it; until then the
    // settings file's values stand, and one of another settings file's never
    // reach this one.
  }
  if (file.Exists && (!file.Readable || Agree(IniText(file.Bytes), ledger.get())))
    return ValuesIn(IniText(file.Readable ? file.Bytes : std::string()));
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const FileContents now = lock.Read();
    if (now.Exists && !now.Readable) return ValuesIn(IniText());
    const IniText ini(now.Bytes);
    if (now.Exists && Agree(ini, ledger.get())) return ValuesIn(ini);
    const SavedValues v = Current(ini, ledger.get());
    WriteBack(lock, ini, ledger.get(), v, now.Exists ? "SaveCount" : "Savecount");
    return v;
  });
}

SavedValues PeekSavedValues(const std::string& iniFileName, const std::string& ledgerFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  const IniText ini(file.Readable ? file.Bytes : std::string());
  std::unique_ptr<Ledger> ledger;
  try {
    ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Optional);
  } catch (const LedgerError&) {
    return ValuesIn(ini);
  }
  return Current(ini, ledger.get());
}

SavedValues LoadSavedValues(const std::string& iniFileName) {
  return LoadSavedValues(iniFileName, LedgerFileNameFor(iniFileName));
}

void WriteSavedValues(const std::string& iniFileName, const std::string& ledgerFileName, DateValue date,
                      int64_t count) {
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    const auto ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Optional);
    Store(lock, ini, ledger.get(), Current(ini, ledger.get()), {date, count}, {}, "SaveCount");
  });
}

void WriteSavedValues(const std::string& iniFileName, DateValue date, int64_t count) {
  WriteSavedValues(iniFileName, LedgerFileNameFor(iniFileName), date, count);
}

std::optional<SavedValues> WriteSavedValuesIfUnchanged(const std::string& iniFileName,
                                                       const std::string& ledgerFileName, const SavedValues& shown,
                                                       DateValue date, int64_t count) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) -> std::optional<SavedValues> {
    const IniText ini = LockedText(lock);
    const auto ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Optional);
    const SavedValues now = Current(ini, ledger.get());
    // The file keeps the date's day only: a run's latest date, time of day and
    // all, is the same saved date as the day read back.
    if (now.Count != shown.Count || ShortDateText(now.Date) != ShortDateText(shown.Date)) return now;
    Store(lock, ini, ledger.get(), now, {date, count}, {}, "SaveCount");
    return std::nullopt;
  });
}

DateValue NewSavedDate(DateValue highDate, DateValue savedDate) {
  return (highDate > 0 && highDate >= savedDate) ? highDate : savedDate;
}

std::optional<SavedValues> SavedValuesAfterRun(const SavedValues& saved, int64_t hits, DateValue highDate) {
  int64_t count = 0;
  if (__builtin_add_overflow(saved.Count, hits, &count)) return std::nullopt;
  return SavedValues{NewSavedDate(highDate, saved.Date), count};
}

SavedValues AddRunToSavedValues(const std::string& iniFileName, const std::string& ledgerFileName, DateValue highDate,
                                int64_t hits, const CountedFiles& counted, std::optional<int64_t> countedAgainst,
                                bool newLedger) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    const bool newOnly = countedAgainst || !counted.empty();
    auto ledger = TallyLedger(iniFileName, ini, ledgerFileName,
                              newLedger ? LedgerNeed::New
                              : newOnly ? LedgerNeed::Counted
                                        : LedgerNeed::Optional);
    if (countedAgainst && (ledger ? ledger->Totals().Generation : 0) != *countedAgainst)
      throw LedgerError(FormatText(
          "The ledger %s changed while this run counted: another run saved or a file was forgotten, so nothing "
          "was saved; count again",
          ledgerFileName.c_str()));
    const SavedValues found = Current(ini, ledger.get());
    const std::optional<SavedValues> next = SavedValuesAfterRun(found, hits, highDate);
    if (!next)
      throw CountLimitError(FormatText("The saved hit count %" PRId64 " cannot take %" PRId64
                                       " more hit%s without passing the largest count, %" PRId64 "; nothing was saved",
                                       found.Count, hits, hits == 1 ? "" : "s", INT64_MAX));
    // Made only once the save is sure to go ahead, and gone again when the
    // save fails after all, so that a refused save leaves no file behind.
    const bool create = !ledger && (!counted.empty() || newLedger);
    try {
      if (create) {
        ledger = Ledger::OpenOrCreate(ledgerFileName);
        // Its owner is made before the first commit and lasts without it, so
        // that a first commit cut short is told from a ledger emptied since.
        ledger->SetOwner({Ledger::NewId(), AbsoluteName(lock.Path())});
      }
      Store(lock, ini, ledger.get(), found, *next, counted, "SaveCount");
    } catch (...) {
      if (create) {
        ledger.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((ledgerFileName + suffix).c_str());
      }
      throw;
    }
    return *next;
  });
}

std::unique_ptr<Ledger> OpenTallyLedger(const std::string& iniFileName, const std::string& ledgerFileName,
                                        LedgerNeed need) {
  const FileContents file = ReadWholeFile(iniFileName);
  return TallyLedger(iniFileName, IniText(file.Readable ? file.Bytes : std::string()), ledgerFileName, need);
}

SavedValues AddRunToSavedValues(const std::string& iniFileName, DateValue highDate, int64_t hits) {
  return AddRunToSavedValues(iniFileName, LedgerFileNameFor(iniFileName), highDate, hits, {});
}

int ForgetCounted(const std::string& iniFileName, const std::string& ledgerFileName, const std::string& path,
                  const std::function<ForgetList(Ledger&)>& contents) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    const auto ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Counted);
    if (!ledger) return 0;
    const SavedValues v = Current(ini, ledger.get());
    const ForgetList what = contents(*ledger);
    CheckWritable(*ledger);
    return ledger->Forget(path, what, [&](int64_t generation) {
      CompleteCommit(lock, ini, *ledger, v, SavedEntries(v, "SaveCount"), generation);
    });
  });
}

SavedValues RewriteSavedValues(const std::string& iniFileName, const std::string& ledgerFileName) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    std::unique_ptr<Ledger> ledger;
    try {
      ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Optional);
    } catch (const LedgerError&) {
      // As at the load: the settings file's values stand until a save needs the ledger.
    }
    const SavedValues now = Current(ini, ledger.get());
    WriteBack(lock, ini, ledger.get(), now, "SaveCount");
    return now;
  });
}

SavedValues RewriteSavedValues(const std::string& iniFileName) {
  return RewriteSavedValues(iniFileName, LedgerFileNameFor(iniFileName));
}

std::optional<std::string> ReadLastFolder(const std::string& iniFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  if (!file.Readable) return std::nullopt;
  auto folder = IniText(file.Bytes).ReadString(kSection, "Lastfolder");
  if (folder && folder->empty()) return std::nullopt;
  return folder;
}

void WriteLastFolder(const std::string& iniFileName, const std::string& folder) {
  if (folder.find_first_of("\r\n") != std::string::npos) return;
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    WriteEntries(lock, LockedText(lock), {{"Lastfolder", folder}});
  });
}

bool ReadNewOnly(const std::string& iniFileName) {
  const FileContents file = ReadWholeFile(iniFileName);
  if (!file.Readable) return false;
  return IniText(file.Bytes).ReadString(kSection, "Newonly").value_or("") == "1";
}

void WriteNewOnly(const std::string& iniFileName, bool on) {
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    WriteEntries(lock, LockedText(lock), {{"Newonly", on ? "1" : "0"}});
  });
}

}  // namespace tv
