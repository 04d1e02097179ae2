// The per-file part of a count run behind one narrow interface, so that a
// faster scanner can take the plain one's place with the same results.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "counting/DayHits.h"
#include "counting/Match.h"
#include "counting/Records.h"
#include "counting/Visitors.h"

namespace tv {

struct ScanResult {
  int64_t Hits = 0;
  DateValue HighDate = 0;  // latest date among the hits, 0 when none was after the zero date
  LeftOut Left;            // the hits the terms' rules left out

  // A hit with this date: counted, or left out when the terms name days it is
  // not in, or when it fails their rules (record: its bytes, folded or not,
  // CRs dropped). A log's lines come in order of time, so most hits have the
  // date of the one before: such a hit costs one comparison and one addition,
  // and the day learns of the whole run of them when the date changes.
  void Take(const MatchTerms& terms, DateValue date, std::string_view record) {
    if (date != runDate_) StartRun(terms, date);
    if (terms.Rules && runCounts_ && !Admit(*terms.Rules, date, record)) return;
    Hits += runCounts_;
  }
  // A hit whose record was too long to keep for the rules.
  void TakeUnreadable(const MatchTerms& terms, DateValue date);
  // The hits per day, undated apart; they add up to Hits.
  const DayHits& Days() const {
    Settle();
    return days_;
  }
  // With the once-a-day rule: the visitors counted, one per day.
  const VisitorSet& Visitors() const { return visitors_; }
  // Another result's hits added (a later part of the same file: its visitors
  // counted here already are repeats), or taken away (a part counted before).
  void Add(const ScanResult& other);
  void Add(ScanResult&& other);
  void Subtract(const ScanResult& other);
  // Takes away hits of visitors counted before (per day), as repeats; the
  // latest date follows the days left.
  void DropRepeats(const DayHits& repeats);
  // Lets the visitors go once they are taken over.
  void ForgetVisitors() { visitors_.Clear(); }

 private:
  void StartRun(const MatchTerms& terms, DateValue date);
  void Settle() const;
  bool Admit(const RuleSet& set, DateValue date, std::string_view record);
  mutable DayHits days_;
  mutable int64_t runStart_ = 0;                                     // Hits when the run of runDate_ began
  DateValue runDate_ = std::numeric_limits<DateValue>::quiet_NaN();  // unequal to every date: no run yet
  int64_t runCounts_ = 0;                                            // 1 when hits of runDate_ count, else 0
  VisitorSet visitors_;
  // The last user agent the crawler rule looked at, and its verdict.
  std::string agent_;
  bool agentKnown_ = false;
  bool agentIsCrawler_ = false;
};

class FileScanner {
 public:
  virtual ~FileScanner() = default;
  // Throws FileError when the source cannot be read and ConversionError for a
  // bad year or day in a hit's stamp. The two scanners here ask the source
  // about any failure (ByteSource::ThrowIfDamaged), so that damage a decoder
  // finds further on is what a scan of damaged bytes throws.
  virtual ScanResult Scan(ByteSource& source, const MatchTerms& terms) = 0;

 protected:
  // Runs scan(); a failure it raises gives way to damage the source then
  // finds in the bytes it handed out.
  template <class Scan>
  static ScanResult ReportingDamage(ByteSource& source, Scan&& scan) {
    try {
      return scan();
    } catch (const std::exception&) {
      source.ThrowIfDamaged({});
      throw;
    }
  }
};

// Record by record: fold, test both terms, read the date of each hit.
class PlainScanner : public FileScanner {
 public:
  explicit PlainScanner(size_t blockSize = size_t(1) << 16) : blockSize_(blockSize) {}
  ScanResult Scan(ByteSource& source, const MatchTerms& terms) override;

 private:
  ScanResult ScanRecords(ByteSource& source, const MatchTerms& terms);
  size_t blockSize_;
};

// The fast block scanner (counting/FastScanner.h, which defines these two);
// PlainScanner is the reference it is tested against.
std::unique_ptr<FileScanner> MakeDefaultScanner();
// The same with the smaller blocks of one worker among many.
std::unique_ptr<FileScanner> MakeWorkerScanner();

}  // namespace tv
