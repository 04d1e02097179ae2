/*
 * Scans a file record by record and tallies its hits: in total, per day, by latest date and by the
 * rule that left them out. PlainScanner folds each record, tests it and hands a hit to
 * ScanResult::Take, which gathers neighbouring hits of one date into a run. Between date changes
 * days_ lags behind Hits. Code that changes Hits other than by a run must therefore call Settle
 * first and then set runStart_ to the new Hits.
 */
#include "counting/Scanner.h"

#include <algorithm>

#include "counting/LogFields.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

void ScanResult::StartRun(const MatchTerms& terms, DateValue date) {
  // The finished run is posted under the old runDate_, so this must come before the date changes.
  Settle();
  runDate_ = date;
  runCounts_ = !terms.Days || terms.Days->Holds(date) ? 1 : 0;
  // With rules, only a hit that passes them moves the latest date (Admit).
  if (runCounts_ && !terms.Rules && date > HighDate) HighDate = date;
}

// Posts the open run: with runStart_ 5 and Hits 8, the day of runDate_ gains 3. It changes only
// mutable members, so Days() can call it on a const result.
void ScanResult::Settle() const {
  if (Hits == runStart_) return;
  days_.Add(runDate_, Hits - runStart_);
  runStart_ = Hits;
}

namespace {

bool InSpans(const std::vector<StatusSpan>& spans, int status) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const StatusSpan& s) { return status >= s.First && status <= s.Last; });
}

}  // namespace

// The first rule that fails picks the one counter in Left that grows, so a refused hit is counted
// there once.
bool ScanResult::Admit(const RuleSet& set, DateValue date, std::string_view record) {
  const HitRules& rules = set.Rules;
  if (record.size() > kMaxRuledRecord) {
    ++Left.Unreadable;
    return false;
  }
  if (set.Excludes.FoundIn(record)) {
    ++Left.Excluded;
    return false;
  }
  if (!rules.Statuses.empty() || rules.NoCrawlers || rules.OnceADay) {
    const LogFields f = ReadLogFields(record);
    if (!rules.Statuses.empty()) {
      if (!f.Status) {
        ++Left.Unreadable;
        return false;
      }
      if (!InSpans(rules.Statuses, *f.Status)) {
        ++Left.Status;
        return false;
      }
    }
    // Hits of one agent mostly come together: its verdict is kept for the next.
    if (rules.NoCrawlers && !f.UserAgent.empty()) {
      if (!agentKnown_ || f.UserAgent != agent_) {
        agentIsCrawler_ = set.Crawlers.FoundIn(f.UserAgent);
        agent_.assign(f.UserAgent);
        agentKnown_ = true;
      }
      if (agentIsCrawler_) {
        ++Left.Crawlers;
        return false;
      }
    }
    // This test comes last because Insert records the visitor: a hit refused by another rule must
    // not use up that visitor's day. A hit dated 0 is admitted without being recorded.
    if (rules.OnceADay && date != 0 &&
        !visitors_.Insert(static_cast<DayNumber>(date), VisitorHash(f.Client, f.UserAgent))) {
      ++Left.Repeats;
      return false;
    }
  }
  if (date > HighDate) HighDate = date;
  return true;
}

void ScanResult::TakeUnreadable(const MatchTerms& terms, DateValue date) {
  // Opening the run applies the day filter, so a hit on a day not asked for is not counted as
  // unreadable either.
  if (date != runDate_) StartRun(terms, date);
  if (runCounts_) ++Left.Unreadable;
}

void ScanResult::Add(const ScanResult& other) {
  Settle();
  Hits += other.Hits;
  runStart_ = Hits;
  HighDate = std::max(HighDate, other.HighDate);
  days_.Merge(other.Days());
  Left.Add(other.Left);
  if (other.visitors_.Empty()) return;
  if (visitors_.Empty()) {
    visitors_ = other.visitors_;
    return;
  }
  // The other's hits are already added in full, so each visitor known here takes one back. With 10
  // hits here, 4 there and one shared visitor, Hits goes to 14 and then 13.
  DayHits repeats;
  other.visitors_.ForEach([&](DayNumber day, uint64_t hash) {
    if (!visitors_.Insert(day, hash)) repeats.AddDay(day, 1);
  });
  DropRepeats(repeats);
}

void ScanResult::Add(ScanResult&& other) {
  // With no visitors here nothing can repeat, so the set is taken over whole. That leaves the
  // other's set empty, and the Add below returns before merging.
  if (visitors_.Empty()) visitors_ = std::move(other.visitors_);
  Add(static_cast<const ScanResult&>(other));
}

void ScanResult::Subtract(const ScanResult& other) {
  Settle();
  Hits -= other.Hits;
  runStart_ = Hits;
  days_.Subtract(other.Days());
  Left.Subtract(other.Left);
  // Visitors taken away can be inserted again and so count anew.
  other.visitors_.ForEach([&](DayNumber day, uint64_t hash) { visitors_.Erase(day, hash); });
}

void ScanResult::DropRepeats(const DayHits& repeats) {
  if (repeats.Empty()) return;
  Settle();
  const int64_t n = repeats.Total();
  Hits -= n;
  runStart_ = Hits;
  Left.Repeats += n;
  days_.Subtract(repeats);
  const std::vector<DayCount>& days = days_.Days();
  // The latest date cannot be worked out from the hits removed, so it is read again from the last
  // day left.
  HighDate = days.empty() || days.back().Day <= 0 ? 0 : static_cast<DateValue>(days.back().Day);
}

ScanResult PlainScanner::Scan(ByteSource& source, const MatchTerms& terms) {
  return ReportingDamage(source, [&] { return ScanRecords(source, terms); });
}

ScanResult PlainScanner::ScanRecords(ByteSource& source, const MatchTerms& terms) {
  ScanResult r;
  RecordReader reader(source, blockSize_);
  std::string record;
  while (reader.Next(record)) {
    // The terms are upper-cased, so folding must come before IsHit. The date is read only for
    // hits, so a bad stamp in another record raises nothing.
    for (char& c : record) c = AsciiUpper(c);
    if (!IsHit(terms, record)) continue;
    r.Take(terms, ExtractLogDate(record), record);
  }
  return r;
}

}  // namespace tv
