// Deterministic Combined Log Format lines for the benchmarks: the same seed
// gives the same bytes on every machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tv::bench {

// Makes up web server log lines one at a time and adds each to the end of a string the caller
// owns. Append takes its random choices from Next, so a line depends on the seed and on the lines
// made before it. seconds_ is the log's clock, moved on by 0 to 3 before each line, so dates
// within one log never go back.
class ClfLines {
 public:
  explicit ClfLines(uint64_t seed) : state_(seed) {}

  // Appends one line; about 0.5 % hold "vadevid.exe/ HTTP", a third of them in mixed case.
  void Append(std::string& out, bool crlf) {
    static const char* const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The moduli 11, 4 and 6 further down are the sizes of kPaths, kRefs and kAgents written by
    // hand; change them together, or an index runs off a table or misses its last entries.
    static const char* const kPaths[] = {"/",
                                         "/index.html",
                                         "/images/logo.png",
                                         "/css/site.css",
                                         "/js/app.js",
                                         "/blog/2024/03/notes-on-caching.html",
                                         "/api/v1/items?page=2&sort=desc",
                                         "/favicon.ico",
                                         "/downloads/",
                                         "/about/team.html",
                                         "/search?q=river+maps"};
    static const char* const kAgents[] = {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
                                          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                                          "Gecko) Chrome/120.0.0.0 Safari/537.36",
                                          "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 "
                                          "(KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
                                          "curl/8.5.0",
                                          "Wget/1.21.4",
                                          "Mozilla/5.0 (compatible; ExampleBot/2.1; +http://bot.example.org/about)"};
    static const char* const kRefs[] = {"-", "https://www.example.org/", "https://search.example.com/?q=logs",
                                        "https://news.example.net/item?id=42"};
    seconds_ += Next() % 4;
    // Day 400, for example, is 09/Mar/2025: 400 / 336 adds 1 year, 400 / 28 = 14 and 14 % 12 = 2
    // is Mar, and 1 + 400 % 28 = 9.
    const uint64_t day = seconds_ / 86400, sec = seconds_ % 86400;
    // Months of 28 days keep the arithmetic simple; every date is valid.
    const int year = 2024 + int(day / 336), month = int(day / 28 % 12), mday = 1 + int(day % 28);
    // One draw settles both method and status: below 900 is GET with 200, 900 to 959 GET with 304,
    // 960 to 969 GET with 404, and the POST and HEAD lines carry 404.
    const uint64_t r = Next() % 1000;
    const char* method = r < 970 ? "GET" : r < 990 ? "POST" : "HEAD";
    std::string request;
    const uint64_t v = Next() % 600;
    if (v < 2)
      request = std::string(method) + " /files/vadevid.exe/ HTTP/1.1";
    else if (v < 3)
      request = std::string(method) + " /files/VadeVid.EXE/ http/1.1";
    else
      request = std::string(method) + " " + kPaths[Next() % 11] + " HTTP/1.1";
    char line[512];
    const int n = std::snprintf(
        line, sizeof line, "%u.%u.%u.%u - - [%02d/%s/%04d:%02u:%02u:%02u +0000] \"%s\" %d %u \"%s\" \"%s\"%s",
        unsigned(Next() % 223 + 1), unsigned(Next() % 256), unsigned(Next() % 256), unsigned(Next() % 256), mday,
        kMon[month], year, unsigned(sec / 3600), unsigned(sec / 60 % 60), unsigned(sec % 60), request.c_str(),
        r < 900   ? 200
        : r < 960 ? 304
                  : 404,
        unsigned(Next() % 90000 + 200), kRefs[Next() % 4], kAgents[Next() % 6], crlf ? "\r\n" : "\n");
    // snprintf returns the full length even when it had to cut the text, so this append relies on
    // the longest table entries together staying under 512 bytes.
    out.append(line, size_t(n));
  }

 private:
  uint64_t Next() {  // splitmix64
    // The step is odd, so state_ passes through all 2^64 values before repeating, whatever the
    // seed.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
  uint64_t seconds_ = 0;
};

}  // namespace tv::bench
