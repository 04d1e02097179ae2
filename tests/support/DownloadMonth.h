// A generated month of Combined Log Format logs of one download, March 2025,
// with the numbers every hit rule must give, computed from what was generated
// (never by reading the lines back).
//
// Three servers behind one address write a log each: north.log (LF; its first
// three days in Common Log Format, with no referer or user agent),
// south.gz.log (gzip; it writes IPv6 addresses in capitals) and west.log
// (CRLF; its stamps in -0500). Each download line goes to any of them, so that
// a visitor's hits of one day lie in several files. The month holds 200, 203, 206,
// 304 and 404 responses, a few "-" statuses, requests with an escaped quote in
// front of a false status, crawlers (Googlebot, bingbot, Wget, curl and one
// only the month's own list names), referers that name a crawler or nearly
// hold the exclude text, visitors who come back the same day and the next,
// across midnight, IPv4 and IPv6 clients, clients shared by several user
// agents, two hits with no readable stamp, and lines of other pages between.
// The same shape gives the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "counting/HitRules.h"

namespace tv::test {

// Which crawler list a count leaves out the crawlers of.
enum class CrawlerList { Off, Installed, Own };

// The rules of one count, as the month's numbers are asked for.
struct MonthRules {
  std::vector<StatusSpan> Statuses;  // empty: no status rule
  bool Exclude = false;              // DownloadMonth::kExclude
  CrawlerList Crawlers = CrawlerList::Off;
  bool OnceADay = false;
};

// What a count of the month with those rules gives.
struct MonthCounts {
  int64_t Total = 0;
  std::map<std::string, int64_t> Days;  // YYYY-MM-DD -> hits, only days with hits
  int64_t Undated = 0;
  // Hits per file, every file named. Empty with the once-a-day rule: which
  // file holds a visitor's counted hit of a day depends on the order the
  // files are read in, only the sum does not.
  std::map<std::string, int64_t> Files;
  LeftOut Left;
};

// How much of the month is written.
struct MonthShape {
  // The lines stamped up to this moment only (day 1 to 31 of March, second of
  // that day, inclusive); the lines of each file are in the order of their
  // stamps, so a shorter month is a start of the longer one, file by file.
  int LastDay = 31;
  int LastSecond = 86399;
  // north.log and west.log each padded with lines of other pages, spread over
  // the month, to at least this many bytes (0: not padded).
  size_t PadTo = 0;
};

// One download line of the month, as generated.
struct MonthHit {
  std::string File;
  int Day = 0;  // of March, from its stamp; 0: the stamp cannot be read
  // The visitor: the client as written and the user agent (empty on a Common
  // line).
  std::string Client, Agent;
  std::optional<int> Status;  // nullopt: "-"
  bool Excluded = false;      // the line holds kExclude
  bool Crawler = false;       // the user agent holds a signature of the installed list
  bool OwnCrawler = false;    // ... of OwnCrawlerList()
};

class DownloadMonth {
 public:
  explicit DownloadMonth(const MonthShape& shape = {});

  // The program's default first match text, which every download line holds.
  static constexpr char kMatch[] = "vadevid.exe/ HTTP";
  // The exclude text as a user types it: other case, spaces around.
  static constexpr char kExclude[] = "  Staging.Example.COM/release-check ";
  // A crawler list file's text: the four crawlers of the installed list, in
  // other cases and spaces, and one more, with a comment and an empty line.
  static const char* OwnCrawlerList();

  // The files' names and bytes as the servers wrote them (south.gz.log
  // compressed), sorted by name.
  const std::vector<std::pair<std::string, std::string>>& Files() const { return files_; }
  // Writes them into a folder given with its trailing "/", replacing them.
  void WriteTo(const std::string& folder) const;
  // Every download line written, in the order of the files and their lines.
  const std::vector<MonthHit>& Hits() const { return hits_; }
  // The numbers of a count with these rules.
  MonthCounts Expect(const MonthRules& rules) const;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<MonthHit> hits_;
};

// The visitor a hit is (upper-cased client, a space, upper-cased user agent),
// as the once-a-day rule tells visitors apart.
std::string VisitorOf(const MonthHit& hit);

}  // namespace tv::test
