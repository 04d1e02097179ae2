#include "tests/support/DownloadMonth.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

#include "counting/Decoders.h"
#include "platform/Text.h"
#include "tests/Compress.h"
#include "tests/support/Files.h"

namespace tv::test {
namespace {

constexpr int kDays = 31;
enum FileId { kNorth, kSouth, kWest, kFileCount };
const char* const kFileNames[kFileCount] = {"north.log", "south.gz.log", "west.log"};

class Random {  // splitmix64: the same numbers on every machine
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

const char* const kBrowsers[] = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_3) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.3 "
    "Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.3 "
    "Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36 "
    "Edg/122.0.0.0",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Mobile "
    "Safari/537.36",
};
constexpr int kBrowserCount = static_cast<int>(std::size(kBrowsers));

struct Visitor {
  std::string Client;
  const char* Agent;
  bool Crawler = false, OwnCrawler = false;
};

// 48 people: 30 IPv4 and 8 IPv6 addresses, and 10 more people behind the
// addresses of the first ten, each with another browser.
std::vector<Visitor> People() {
  std::vector<Visitor> people;
  for (int i = 0; i < 48; ++i) {
    std::string client = i < 15   ? FormatText("203.0.113.%d", 10 + i)
                         : i < 30 ? FormatText("198.51.100.%d", 20 + i)
                         : i < 38 ? FormatText("2001:db8:ab%02d::c1f", i)
                                  : people[size_t(i - 38)].Client;
    people.push_back({client, kBrowsers[(i < 38 ? i : i + 3) % kBrowserCount]});
  }
  return people;
}

// The crawlers, each with several hits a day; the last only the month's own
// list names.
const Visitor kCrawlers[] = {
    {"192.0.2.66", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", true, true},
    {"192.0.2.67", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", true, true},
    {"192.0.2.80", "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", true, true},
    {"203.0.113.200", "Wget/1.21.4", true, true},
    {"2001:db8:c0::5", "curl/8.5.0", true, true},
    {"198.51.100.140", "Quillsync/4.2", false, true},
};

// A release check of our own that fetches the download twice a day; its
// referer holds the exclude text.
const Visitor kReleaseChecks[] = {{"192.0.2.10", kBrowsers[0]}, {"192.0.2.10", "curl/8.5.0", true, true}};

const char* const kReferers[] = {
    "-",
    "https://www.example.org/vadevid/",
    "https://search.example.com/?q=vadevid+download",
    "https://search.example.com/?q=googlebot+vadevid",                // names a crawler, from a person
    "https://forum.example.net/t/curl-or-wget-for-big-files/88",      // names two
    "https://staging.example.com/",                                   // part of the exclude text only
    "https://www.example.org/blog/staging.example.com/release-notes"  // nearly all of it
};
constexpr int kRefererCount = static_cast<int>(std::size(kReferers));

const char* const kOtherPages[] = {
    "GET / HTTP/1.1",
    "GET /vadevid/ HTTP/1.1",
    "GET /downloads/ HTTP/1.1",
    "GET /downloads/vadevid.exe.sha256 HTTP/1.1",
    "GET /downloads/vadevid.exe/README.txt HTTP/1.1",
    "GET /search?q=vadevid.exe/+HTTP HTTP/1.1",
    "GET /css/site.css HTTP/1.1",
    "GET /robots.txt HTTP/1.1",
    "POST /api/feedback HTTP/1.1",
};

const char* const kDownload = "GET /downloads/vadevid.exe/ HTTP/1.1";
const char* const kDownloadMixedCase = "get /Downloads/VadeVid.EXE/ http/1.1";
const char* const kDownloadHead = "HEAD /downloads/vadevid.exe/ HTTP/1.1";
// A client put a quote and a false status into its request; the server
// escaped the quotes.
const char* const kDownloadEscaped = "GET /downloads/vadevid.exe/ HTTP/1.1\\\" 404 0 \\\"-";

struct Line {
  int File = 0;
  int Day = 0, Second = 0;  // where the line lies: its stamp's moment, also for an unreadable stamp
  std::string Text;
  std::optional<MonthHit> Hit;
};

class Writer {
 public:
  std::vector<Line> lines;

  // A download line, its hit as written. `stamp` replaces the stamp (one that
  // cannot be read).
  void Download(int file, int day, int second, const Visitor& v, std::optional<int> status, const char* referer,
                const char* request = kDownload, const char* stamp = nullptr) {
    const bool common = file == kNorth && day <= 3;
    MonthHit hit;
    hit.File = kFileNames[file];
    hit.Day = stamp ? 0 : day;
    hit.Client = ClientAsWritten(file, v.Client);
    hit.Agent = common ? "" : v.Agent;
    hit.Status = status;
    hit.Excluded = !common && std::string_view(referer).find("staging.example.com/release-check") != std::string::npos;
    hit.Crawler = !common && v.Crawler;
    hit.OwnCrawler = !common && v.OwnCrawler;
    const std::string bytes = !status                            ? "-"
                              : *status == 200 || *status == 203 ? "48213760"
                              : *status == 206                   ? std::to_string(1048576 * (1 + second % 40))
                              : *status == 404                   ? "196"
                                                                 : "-";
    std::string text = hit.Client + " - - " + (stamp ? stamp : Stamp(file, day, second)) + " \"" + request + "\" " +
                       (status ? std::to_string(*status) : "-") + " " + bytes;
    if (!common) text += std::string(" \"") + referer + "\" \"" + v.Agent + "\"";
    lines.push_back({file, day, second, text, hit});
  }

  // A line of another page.
  void Other(int file, int day, int second, const Visitor& v, const char* request, const char* referer, int status) {
    std::string text = ClientAsWritten(file, v.Client) + " - - " + Stamp(file, day, second) + " \"" + request + "\" " +
                       std::to_string(status) + " " + std::to_string(200 + second % 5000);
    if (!(file == kNorth && day <= 3)) text += std::string(" \"") + referer + "\" \"" + v.Agent + "\"";
    lines.push_back({file, day, second, text, std::nullopt});
  }

  static std::string Stamp(int file, int day, int second) {
    return FormatText("[%02d/Mar/2025:%02d:%02d:%02d %s]", day, second / 3600, second / 60 % 60, second % 60,
                      file == kWest ? "-0500" : "+0100");
  }

 private:
  // The south server writes IPv6 addresses in capitals.
  static std::string ClientAsWritten(int file, const std::string& client) {
    return file == kSouth && client.find(':') != std::string::npos ? AsciiUpperText(client) : client;
  }
};

// Every line of the whole month, in no order yet. What `shape` cuts off is
// left out later, so that a shorter month is a start of the longer one.
std::vector<Line> WholeMonth() {
  Random random(20250301);
  const std::vector<Visitor> people = People();
  Writer w;
  auto file = [&] { return random.Below(kFileCount); };
  auto referer = [&] { return kReferers[random.Chance(50) ? 0 : random.Below(kRefererCount)]; };
  for (int day = 1; day <= kDays; ++day) {
    // People: about a third come on a day, most of them more than once (a
    // range request resumes, a second download), on any of the servers.
    for (const Visitor& v : people) {
      if (!random.Chance(35)) continue;
      const int hits = 1 + random.Below(3) + (random.Chance(20) ? 2 : 0);
      std::vector<int> seconds;
      for (int i = 0; i < hits; ++i) seconds.push_back(random.Below(86400));
      std::sort(seconds.begin(), seconds.end());
      for (int i = 0; i < hits; ++i) {
        const int pick = random.Below(100);
        const int status = i == 0 ? (pick < 60   ? 200
                                     : pick < 70 ? 206
                                     : pick < 85 ? 304
                                                 : 404)
                                  : (pick < 20   ? 200
                                     : pick < 70 ? 206
                                                 : 304);
        const char* request = random.Chance(10) ? kDownloadMixedCase : random.Chance(5) ? kDownloadHead : kDownload;
        w.Download(file(), day, seconds[size_t(i)], v, status, referer(), request);
      }
    }
    // One person each day just before midnight and again just after.
    if (day < kDays) {
      const Visitor& v = people[size_t(day * 7 % 38)];
      w.Download(file(), day, 86398, v, 200, "-");
      w.Download(file(), day + 1, 2, v, 206, "-");
    }
    // A caching proxy's answer now and then: in 2xx, neither 200 nor 206.
    if (day % 7 == 2) w.Download(file(), day, 3600 * 11 + day, people[size_t(day + 10)], 203, "-");
    // A dropped connection: no status.
    if (day % 3 == 0) w.Download(file(), day, 3600 * 9 + day, people[size_t(day)], std::nullopt, "-");
    // The escaped quote, with a false 404 inside the request.
    if (day % 4 == 1)
      w.Download(file(), day, 3600 * 14 + day, people[size_t(day + 5)], day % 8 == 1 ? 206 : 200, "-",
                 kDownloadEscaped);
    // Crawlers: several hits a day each.
    for (const Visitor& c : kCrawlers) {
      if (&c == &kCrawlers[1] && day % 2 == 0) continue;  // the second Googlebot address on odd days only
      for (int i = 1 + random.Below(4); i > 0; --i) {
        const int pick = random.Below(10);
        w.Download(file(), day, random.Below(86400), c, pick < 7 ? 200 : pick < 9 ? 304 : 404, "-");
      }
    }
    // The release check: twice a day, one of the two a crawler too, and now
    // and then a failure or no status; the sum file is fetched with it.
    for (int i = 0; i < 2; ++i) {
      const std::string ref = FormatText("https://staging.example.com/release-check?build=%d", day * 10 + i);
      const std::optional<int> status = day % 5 == 0 && i ? std::nullopt
                                        : day % 3 == 0    ? std::optional<int>(404)
                                                          : std::optional<int>(200);
      w.Download(file(), day, 3600 * (6 + 12 * i), kReleaseChecks[i], status, ref.c_str());
      w.Other(file(), day, 3600 * (6 + 12 * i) + 1, kReleaseChecks[i], kOtherPages[3], ref.c_str(), 200);
    }
    // Other pages, by people and crawlers.
    for (int i = 0; i < 150; ++i) {
      const Visitor& v = random.Chance(80) ? people[size_t(random.Below(48))]
                                           : kCrawlers[random.Below(static_cast<int>(std::size(kCrawlers)))];
      const int pick = random.Below(static_cast<int>(std::size(kOtherPages)));
      w.Other(file(), day, random.Below(86400), v, kOtherPages[pick], referer(), random.Chance(90) ? 200 : 404);
    }
  }
  // Two stamps that cannot be read: one missing, one with a month that is
  // none; the second visitor comes twice with it.
  w.Download(kNorth, 9, 36000, people[4], 200, "-", kDownload, "[-]");
  w.Download(kWest, 20, 36000, people[33], 200, "-", kDownload, "[20/Mxr/2025:10:00:00 -0500]");
  w.Download(kWest, 20, 36030, people[33], 206, "-", kDownload, "[20/Mxr/2025:10:00:30 -0500]");
  return std::move(w.lines);
}

// Lines of another page with one length, so that a count of them reaches
// a size.
std::string PaddingLine(int file, int n, int day, int second) {
  return FormatText(
      "192.0.2.%03d - - %s \"GET /static/app.%06d.js HTTP/1.1\" 200 %05d \"https://www.example.org/\" \"%s\"", n % 250,
      Writer::Stamp(file, day, second).c_str(), n % 1000000, n % 100000, kBrowsers[1]);
}

}  // namespace

const char* DownloadMonth::OwnCrawlerList() {
  return "# crawlers of this site\n"
         "GOOGLEBOT\n"
         "  BingBot  \n"
         "\n"
         "wget\n"
         "Curl/\n"
         "quillsync\n";
}

DownloadMonth::DownloadMonth(const MonthShape& shape) {
  std::vector<Line> lines = WholeMonth();
  lines.erase(std::remove_if(
                  lines.begin(), lines.end(),
                  [&](const Line& l) { return std::tie(l.Day, l.Second) > std::tie(shape.LastDay, shape.LastSecond); }),
              lines.end());
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return std::tie(a.File, a.Day, a.Second) < std::tie(b.File, b.Day, b.Second);
  });
  for (int f = 0; f < kFileCount; ++f) {
    const char* end = f == kWest ? "\r\n" : "\n";
    std::vector<const Line*> mine;
    size_t size = 0;
    for (const Line& l : lines)
      if (l.File == f) {
        mine.push_back(&l);
        size += l.Text.size() + std::char_traits<char>::length(end);
      }
    // Padding between the lines, in the order of the stamps.
    std::vector<Line> padding;
    if (shape.PadTo > size && f != kSouth) {
      const size_t each = PaddingLine(f, 0, 1, 0).size() + std::char_traits<char>::length(end);
      const size_t count = (shape.PadTo - size + each - 1) / each;
      const int64_t span = int64_t(kDays) * 86400;
      for (size_t i = 0; i < count; ++i) {
        const int64_t at = int64_t(i) * span / int64_t(count);
        const int day = 1 + static_cast<int>(at / 86400), second = static_cast<int>(at % 86400);
        padding.push_back({f, day, second, PaddingLine(f, static_cast<int>(i), day, second), std::nullopt});
      }
    }
    std::string text;
    auto pad = padding.begin();
    for (const Line* l : mine) {
      for (; pad != padding.end() && std::tie(pad->Day, pad->Second) < std::tie(l->Day, l->Second); ++pad)
        text += pad->Text + end;
      text += l->Text + end;
      if (l->Hit) hits_.push_back(*l->Hit);
    }
    for (; pad != padding.end(); ++pad) text += pad->Text + end;
    files_.emplace_back(kFileNames[f], f == kSouth ? Compress(Compression::Gzip, text) : text);
  }
}

void DownloadMonth::WriteTo(const std::string& folder) const {
  for (const auto& [name, bytes] : files_) WriteFile(folder + name, bytes);
}

std::string VisitorOf(const MonthHit& hit) { return AsciiUpperText(hit.Client) + " " + AsciiUpperText(hit.Agent); }

MonthCounts DownloadMonth::Expect(const MonthRules& rules) const {
  MonthCounts counts;
  if (!rules.OnceADay)
    for (const auto& file : files_) counts.Files[file.first] = 0;
  std::set<std::pair<int, std::string>> counted;  // day, visitor
  // Each hit is left out by the first rule it fails, in the order of LeftOut.
  for (const MonthHit& hit : hits_) {
    if (rules.Exclude && hit.Excluded) {
      ++counts.Left.Excluded;
      continue;
    }
    if (!rules.Statuses.empty()) {
      if (!hit.Status) {
        ++counts.Left.Unreadable;
        continue;
      }
      if (std::none_of(rules.Statuses.begin(), rules.Statuses.end(),
                       [&](const StatusSpan& s) { return *hit.Status >= s.First && *hit.Status <= s.Last; })) {
        ++counts.Left.Status;
        continue;
      }
    }
    if ((rules.Crawlers == CrawlerList::Installed && hit.Crawler) ||
        (rules.Crawlers == CrawlerList::Own && hit.OwnCrawler)) {
      ++counts.Left.Crawlers;
      continue;
    }
    if (rules.OnceADay && hit.Day != 0 && !counted.emplace(hit.Day, VisitorOf(hit)).second) {
      ++counts.Left.Repeats;
      continue;
    }
    ++counts.Total;
    if (hit.Day)
      ++counts.Days[FormatText("2025-03-%02d", hit.Day)];
    else
      ++counts.Undated;
    if (!rules.OnceADay) ++counts.Files[hit.File];
  }
  return counts;
}

}  // namespace tv::test
