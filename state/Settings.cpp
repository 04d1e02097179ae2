#include "state/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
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
// file shows saves made with one, is refused to every save (its history would
// be lost) and to runs that count against it, and is no ledger for loads; a
// new ledger is started only where none is or an empty one.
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

// TallyLedger without the lock, and the settings file it was checked against.
// A save in between writes the settings file before its ledger commit lasts,
// so that the two may be met half way: a refusal is believed only when the
// settings file is still the one it was checked against.
std::unique_ptr<Ledger> UnlockedLedger(const std::string& iniFileName, const std::string& ledgerFileName,
                                       LedgerNeed need, FileContents& file) {
  constexpr int kReads = 20;
  for (int read = 1;; ++read) {
    file = ReadWholeFile(iniFileName);
    try {
      return TallyLedger(iniFileName, IniText(file.Readable ? file.Bytes : std::string()), ledgerFileName, need);
    } catch (const LedgerError&) {
      const FileContents now = ReadWholeFile(iniFileName);
      if (read < kReads && (now.Exists != file.Exists || now.Bytes != file.Bytes)) continue;
      throw;
    }
  }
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
// contents counted and the days, in one transaction that the settings write
// completes: a refused settings write rolls the ledger back.
void Store(SettingsLock& lock, const IniText& ini, Ledger* ledger, const SavedValues& before, const SavedValues& v,
           const CountedFiles& counted, const DayHits& days, const std::vector<VisitorKey>& visitors,
           const char* countKey) {
  if (!ledger) {
    WriteEntries(lock, ini, SavedEntries(v, countKey));
    return;
  }
  CheckWritable(*ledger);
  ledger->Commit(counted, days, visitors, v.Count, v.Date, [&](int64_t generation) {
    CompleteCommit(lock, ini, *ledger, before, SavedEntries(v, countKey), generation);
  });
}

// Whether the two paths name files in one folder.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  const auto folderA = std::filesystem::absolute(a, ec).lexically_normal().parent_path();
  if (ec) return false;
  const auto folderB = std::filesystem::absolute(b, ec).lexically_normal().parent_path();
  return !ec && folderA == folderB;
}

// Store into the ledger there is, or into a new one made for this save when
// there is none yet (only a settings file that names no ledger file writes
// alone). The new one is made once the save is sure to go ahead, and is gone
// again when the save fails after all, so that a refused save leaves no file
// behind. A save that counted nothing new-only, whose new ledger beside the
// settings file cannot be written, is refused as the settings file's folder
// refuses it: "Unable to write to" the settings file, which could not be
// written there either.
void StoreCreating(SettingsLock& lock, const IniText& ini, std::unique_ptr<Ledger> ledger,
                   const std::string& ledgerFileName, const SavedValues& before, const SavedValues& v,
                   const CountedFiles& counted, const DayHits& days, const std::vector<VisitorKey>& visitors,
                   bool newOnly) {
  const bool create = !ledger && !ledgerFileName.empty();
  try {
    if (create) {
      ledger = Ledger::OpenOrCreate(ledgerFileName);
      // Its owner is made before the first commit and lasts without it, so
      // that a first commit cut short is told from a ledger emptied since.
      ledger->SetOwner({Ledger::NewId(), AbsoluteName(lock.Path())});
    }
    Store(lock, ini, ledger.get(), before, v, counted, days, visitors, "SaveCount");
  } catch (const LedgerError&) {
    if (!create) throw;
    ledger.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((ledgerFileName + suffix).c_str());
    if (!newOnly && SameFolder(ledgerFileName, lock.Path())) throw Refused(lock.Path());
    throw;
  } catch (...) {
    if (create) {
      ledger.reset();
      for (const char* suffix : {"", "-wal", "-shm"}) unlink((ledgerFileName + suffix).c_str());
    }
    throw;
  }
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
  FileContents file;
  std::unique_ptr<Ledger> ledger;
  try {
    ledger = UnlockedLedger(iniFileName, ledgerFileName, LedgerNeed::Optional, file);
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
  FileContents file;
  std::unique_ptr<Ledger> ledger;
  try {
    ledger = UnlockedLedger(iniFileName, ledgerFileName, LedgerNeed::Optional, file);
  } catch (const LedgerError&) {
    return ValuesIn(IniText(file.Readable ? file.Bytes : std::string()));
  }
  return Current(IniText(file.Readable ? file.Bytes : std::string()), ledger.get());
}

SavedValues LoadSavedValues(const std::string& iniFileName) {
  return LoadSavedValues(iniFileName, LedgerFileNameFor(iniFileName));
}

void WriteSavedValues(const std::string& iniFileName, const std::string& ledgerFileName, DateValue date,
                      int64_t count) {
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    auto ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Counted);
    const SavedValues before = Current(ini, ledger.get());
    StoreCreating(lock, ini, std::move(ledger), ledgerFileName, before, {date, count}, {}, {}, {}, false);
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
    auto ledger = TallyLedger(iniFileName, ini, ledgerFileName, LedgerNeed::Counted);
    const SavedValues now = Current(ini, ledger.get());
    // The file keeps the date's day only: a run's latest date, time of day and
    // all, is the same saved date as the day read back.
    if (now.Count != shown.Count || ShortDateText(now.Date) != ShortDateText(shown.Date)) return now;
    StoreCreating(lock, ini, std::move(ledger), ledgerFileName, now, {date, count}, {}, {}, {}, false);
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
                                bool newLedger, const DayHits& days, const std::vector<VisitorKey>& visitors) {
  return WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    const IniText ini = LockedText(lock);
    auto ledger = TallyLedger(iniFileName, ini, ledgerFileName, newLedger ? LedgerNeed::New : LedgerNeed::Counted);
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
    StoreCreating(lock, ini, std::move(ledger), ledgerFileName, found, *next, counted, days, visitors,
                  newLedger || countedAgainst || !counted.empty());
    return *next;
  });
}

std::unique_ptr<Ledger> OpenTallyLedger(const std::string& iniFileName, const std::string& ledgerFileName,
                                        LedgerNeed need) {
  FileContents file;
  return UnlockedLedger(iniFileName, ledgerFileName, need, file);
}

SavedHistory ReadSavedHistory(const std::string& iniFileName, const std::string& ledgerFileName) {
  // Read without the lock: a save in between is met again by reading once
  // more, until both files are as they were before the read.
  constexpr int kReads = 20;
  for (int read = 1;; ++read) {
    FileContents file;
    const std::unique_ptr<Ledger> ledger = UnlockedLedger(iniFileName, ledgerFileName, LedgerNeed::Optional, file);
    const IniText ini(file.Readable ? file.Bytes : std::string());
    SavedHistory h;
    LedgerHistory kept;
    if (ledger) kept = ledger->History();
    h.Days = std::move(kept.Days);
    h.Adjustments = std::move(kept.Adjustments);
    h.Saved = Current(ini, ledger.get());
    const bool still = ReadWholeFile(iniFileName).Bytes == file.Bytes &&
                       (!ledger || ledger->Totals().Generation == kept.Totals.Generation);
    if (!still && read < kReads) continue;
    // What the history does not hold yet: found in the settings file, the
    // last time it was written.
    __int128 gap = static_cast<__int128>(h.Saved.Count) - kept.Sum;
    if (gap != 0) {
      struct stat st {};
      const std::string at = stat(iniFileName.c_str(), &st) == 0 ? UtcTimeText(st.st_mtim.tv_sec) : UtcNowText();
      while (gap != 0) {
        const int64_t piece = gap > INT64_MAX ? INT64_MAX : gap < INT64_MIN ? INT64_MIN : static_cast<int64_t>(gap);
        h.Adjustments.push_back({at, piece});
        gap -= piece;
      }
    }
    return h;
  }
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

namespace {

// Names compare without ASCII case, as the file's own do.
bool SameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiUpperText(a) == AsciiUpperText(b);
}

constexpr std::string_view kExclude = "Exclude";

std::string ExcludeKey(size_t n) { return std::string(kExclude) + std::to_string(n); }

// n for an entry named "Exclude<n>" as ExcludeKey spells it; 0 for any other.
size_t ExcludeNumber(std::string_view key) {
  if (key.size() <= kExclude.size() || key.size() > kExclude.size() + 9 ||
      !SameNameNoCase(key.substr(0, kExclude.size()), kExclude))
    return 0;
  const std::string_view digits = key.substr(kExclude.size());
  if (digits.front() == '0') return 0;
  size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

bool Blank(std::string_view text) { return TrimBlanks(text).empty(); }

// A text in a message, its line breaks shown as \r and \n.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void RefuseLineBreak(const std::string& iniFileName, const std::string& text, const char* what) {
  if (text.find_first_of("\r\n") == std::string::npos) return;
  throw SettingsError(FormatText("The %s \"%s\" holds a line break and cannot be kept in %s; nothing was written", what,
                                 Shown(text).c_str(), iniFileName.c_str()));
}

// The rule entries of the section, the first entry of each name counting, as
// ReadString takes it; the exclude texts with the numbers of their entries.
struct RuleEntries {
  std::vector<std::pair<size_t, std::string>> Excludes;
  std::optional<std::string> Status, NoCrawlers, CrawlerList, OnceADay;
};

RuleEntries ReadRuleEntries(const std::string& iniFileName) {
  RuleEntries entries;
  const FileContents file = ReadWholeFile(iniFileName);
  if (!file.Readable) return entries;
  // One pass over the section.
  std::map<size_t, std::string> excludes;
  auto first = [](std::optional<std::string>& slot, const std::string& value) {
    if (!slot) slot = value;
  };
  for (const auto& [key, value] : IniText(file.Bytes).Entries(kSection)) {
    if (const size_t n = ExcludeNumber(key)) {
      excludes.emplace(n, value);
    } else if (SameNameNoCase(key, "Status")) {
      first(entries.Status, value);
    } else if (SameNameNoCase(key, "Nocrawlers")) {
      first(entries.NoCrawlers, value);
    } else if (SameNameNoCase(key, "Crawlerlist")) {
      first(entries.CrawlerList, value);
    } else if (SameNameNoCase(key, "Onceaday")) {
      first(entries.OnceADay, value);
    }
  }
  // Numbered from 1 without a gap: the texts end at the first number missing.
  for (size_t n = 1;; ++n) {
    const auto text = excludes.find(n);
    if (text == excludes.end()) break;
    if (!text->second.empty()) entries.Excludes.emplace_back(n, text->second);
  }
  return entries;
}

}  // namespace

RuleTexts ReadRules(const std::string& iniFileName) {
  RuleEntries entries = ReadRuleEntries(iniFileName);
  RuleTexts rules;
  rules.Statuses = entries.Status.value_or("");
  for (auto& [n, text] : entries.Excludes) rules.Excludes.push_back(std::move(text));
  rules.NoCrawlers = entries.NoCrawlers == "1";
  rules.CrawlerList = entries.CrawlerList.value_or("");
  rules.OnceADay = entries.OnceADay == "1";
  return rules;
}

std::string ExcludeEntryName(const std::string& iniFileName, size_t index) {
  const RuleEntries entries = ReadRuleEntries(iniFileName);
  return ExcludeKey(index < entries.Excludes.size() ? entries.Excludes[index].first : index + 1);
}

void WriteRules(const std::string& iniFileName, const RuleTexts& rules) {
  RefuseLineBreak(iniFileName, rules.Statuses, "status list");
  for (const std::string& text : rules.Excludes) RefuseLineBreak(iniFileName, text, "exclude text");
  RefuseLineBreak(iniFileName, rules.CrawlerList, "crawler list file name");
  std::vector<std::string_view> excludes;
  for (const std::string& text : rules.Excludes)
    if (!Blank(text)) excludes.push_back(TrimBlanks(text));
  WithSettingsLock(iniFileName, [&](SettingsLock& lock) {
    IniText ini = LockedText(lock);
    try {
      // A rule turned off leaves no entry.
      auto put = [&](const char* key, bool on, std::string_view value) {
        if (on)
          ini.WriteString(kSection, key, TrimBlanks(value));
        else
          ini.Remove(kSection, key);
      };
      put("Status", !Blank(rules.Statuses), rules.Statuses);
      for (size_t n = 1; n <= excludes.size(); ++n) ini.WriteString(kSection, ExcludeKey(n), excludes[n - 1]);
      // Texts of a longer list before: gone, also past a gap.
      ini.RemoveIf(kSection, [&](std::string_view key) { return ExcludeNumber(key) > excludes.size(); });
      put("Nocrawlers", rules.NoCrawlers, "1");
      put("Crawlerlist", !Blank(rules.CrawlerList), rules.CrawlerList);
      put("Onceaday", rules.OnceADay, "1");
    } catch (const std::invalid_argument&) {
      throw Refused(lock.Path());
    }
    lock.Replace(ini.Text());
  });
}

}  // namespace tv
