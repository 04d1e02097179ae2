/*
 * Checks how the texts of the hit rules become a HitRules value, and how rules and left-out counts
 * are worded for display. The parsers for status lists, exclude texts and crawler lists are tested
 * on their own first, then MakeRules, which is expected to pass their results and their errors
 * through unchanged. The wording tests build HitRules directly with the Rules helper, so a parser
 * fault does not disturb them. Refusals are compared by their whole message, so any rewording must
 * be made here too. The file tests write to a temporary folder, one of them also reads /proc and
 * so needs Linux, and the crawler test reads the list that the program itself uses.
 */
#include "counting/HitRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

// Rules and rule texts built field by field, the rest left at their defaults.
HitRules Rules(std::vector<StatusSpan> statuses, std::vector<std::string> excludes = {}, bool noCrawlers = false,
               bool onceADay = false) {
  HitRules r;
  r.Statuses = std::move(statuses);
  r.Excludes = std::move(excludes);
  // Crawlers stays empty even when this is true. LeftOutLine and RulesSummary are still expected
  // to name the crawler rule, so they must go by the flag and not by the list.
  r.NoCrawlers = noCrawlers;
  r.OnceADay = onceADay;
  return r;
}

// The fourth parameter here is the crawler list, while in Rules it is onceADay. A string literal
// passed fourth to Rules would compile and quietly turn into true, so mind the order when moving a
// case from one helper to the other.
RuleTexts Texts(std::string statuses, std::vector<std::string> excludes = {}, bool noCrawlers = false,
                std::string crawlerList = "", bool onceADay = false) {
  RuleTexts t;
  t.Statuses = std::move(statuses);
  t.Excludes = std::move(excludes);
  t.NoCrawlers = noCrawlers;
  t.CrawlerList = std::move(crawlerList);
  t.OnceADay = onceADay;
  return t;
}

// One status list and what it must become. Both ends of a span belong to it, so a single status is
// a span with equal ends.
struct StatusCase {
  const char* text;
  std::vector<StatusSpan> spans;
  const char* canonical;  // StatusListText of the spans
};

TEST(ParseStatusList, ReadsStatusesRangesAndClasses) {
  // Spans keep the order in which they are written and are neither sorted nor merged:
  // "200,200-204" stays two spans although the second covers the first. The canonical text
  // shortens one span at a time: 300-300 becomes "300", and 200-299, exactly one whole hundred,
  // becomes "2xx". 100-999 covers several hundreds and so stays a range. A blank list is no error
  // but an empty result.
  const StatusCase cases[] = {
      {"200", {{200, 200}}, "200"},
      {"200,206", {{200, 200}, {206, 206}}, "200,206"},
      {"  200 ,\t206  ", {{200, 200}, {206, 206}}, "200,206"},
      {"200-204", {{200, 204}}, "200-204"},
      {"200 - 204", {{200, 204}}, "200-204"},
      {"300-300", {{300, 300}}, "300"},
      {"200-299", {{200, 299}}, "2xx"},
      {"2xx", {{200, 299}}, "2xx"},
      {"3XX", {{300, 399}}, "3xx"},
      {"1xx,9xx", {{100, 199}, {900, 999}}, "1xx,9xx"},
      {"100,999", {{100, 100}, {999, 999}}, "100,999"},
      {"100-999", {{100, 999}}, "100-999"},
      {"0200", {{200, 200}}, "200"},
      {"404,2xx,301-302", {{404, 404}, {200, 299}, {301, 302}}, "404,2xx,301-302"},
      {"200,200-204", {{200, 200}, {200, 204}}, "200,200-204"},
      {"", {}, ""},
      {" \t ", {}, ""},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<StatusSpan> spans = ParseStatusList(c.text);
    EXPECT_EQ(spans, c.spans);
    EXPECT_EQ(StatusListText(spans), c.canonical);
    // The canonical text must parse back to the same spans. Spans are compared and not texts,
    // since the text may change on the way: "200-299" gives 200 to 299, which is written "2xx",
    // which again gives 200 to 299.
    EXPECT_EQ(ParseStatusList(StatusListText(spans)), spans);
  }
}

TEST(ParseStatusList, RefusesBadItemsNamingThem) {
  // For items whose shape is wrong. The item is quoted without the blanks around it, so "200, 2x
  // ,206" names just "2x", and one bad item refuses the whole list.
  const auto form = [](const std::string& item) {
    return "The status list item \"" + item + "\" is not a status, a range like 200-299 or a class like 2xx";
  };
  // For items of the right shape whose number lies out of range. A range is quoted whole even if
  // only one end is wrong, as with "99-200". The twenty-digit case does not fit in 64 bits, so the
  // parser must notice the size before the number can wrap round into the valid range.
  const auto outside = [](const std::string& item) {
    return "The status list item \"" + item + "\" is not a status from 100 to 999";
  };
  // A missing item has no text to name, so that message quotes the whole list, trimmed at its
  // ends: " 200, " is shown as "200,". A comma at the start or the end counts as an empty item,
  // just like two in a row.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"2x", form("2x")},
      {"200, 2x ,206", form("2x")},
      {"abc", form("abc")},
      {"+200", form("+200")},
      {"200.0", form("200.0")},
      {"20x", form("20x")},
      {"2xxx", form("2xxx")},
      {"200-", form("200-")},
      {"-200", form("-200")},
      {"200-299-300", form("200-299-300")},
      {"2xx-3xx", form("2xx-3xx")},
      {"200 206", form("200 206")},
      {"99", outside("99")},
      {"1000", outside("1000")},
      {"0xx", outside("0xx")},
      {"99-200", outside("99-200")},
      {"200-1000", outside("200-1000")},
      {"99999999999999999999", outside("99999999999999999999")},
      {"299-200", "The status list item \"299-200\" is a range that ends before it starts"},
      {"200,,206", "The status list \"200,,206\" has an empty item"},
      {" 200, ", "The status list \"200,\" has an empty item"},
      {",200", "The status list \",200\" has an empty item"},
  };
  for (const auto& c : cases) EXPECT_THROW_MSG(ParseStatusList(c.text), RuleError, c.message) << c.text;
}

TEST(MakeExcludeText, FoldsTrimsAndRefusesWhatNoLineHolds) {
  EXPECT_EQ(MakeExcludeText("  /admin/ Probe\t"), "/ADMIN/ PROBE");
  EXPECT_EQ(MakeExcludeText("caf\xc3\xa9"), "CAF\xc3\xa9");  // only ASCII letters fold
  EXPECT_EQ(MakeExcludeText("bot\r\n"), "BOT");              // trimmed away, not held
  // Trimming comes before the other checks, so "\t\r\n" is refused as blank and not for the line
  // break it holds.
  for (const char* blank : {"", "   ", "\t\r\n"}) {
    EXPECT_THROW_MSG(MakeExcludeText(blank), RuleError, "An exclude text cannot be blank");
  }
  // The last literal is split because a hex escape takes in every hex digit that follows: written
  // in one piece, "\x1ab" would be read as a single escape and not as byte 26 followed by a letter
  // b.
  for (const char* inner : {"a\nb", "a\rb",
                            "a\x1a"
                            "b"}) {
    EXPECT_THROW_MSG(MakeExcludeText(inner), RuleError,
                     "An exclude text cannot hold a line break or byte 26: no log line holds one");
  }
}

TEST(ParseCrawlerList, TakesOneTrimmedUpperCasedSignatureALine) {
  // The text opens with a UTF-8 byte order mark. Unless it is skipped, the first line would no
  // longer start with # and would become a signature. CRLF and LF endings are mixed on purpose,
  // and the last line has none.
  const std::string text =
      "\xef\xbb\xbf"
      "# comment\r\n"
      "Googlebot\r\n"
      "\r\n"
      "   # indented comment\n"
      "  curl/ \n"
      "Screaming Frog\n"
      "googlebot\n"
      "\t\n"
      "last-without-newline";
  // Signatures keep the order of their first appearance. The second "googlebot" differs from the
  // first only in case, so it is dropped once folded, while the blank inside "SCREAMING FROG"
  // stays.
  EXPECT_EQ(ParseCrawlerList(text),
            (std::vector<std::string>{"GOOGLEBOT", "CURL/", "SCREAMING FROG", "LAST-WITHOUT-NEWLINE"}));
  EXPECT_TRUE(ParseCrawlerList("").empty());
  // A list without signatures is fine for the parser alone. It is ReadCrawlerList that refuses
  // one.
  EXPECT_TRUE(ParseCrawlerList("# only\n\n#comments\n").empty());
}

TEST(ReadCrawlerList, NamesTheFileItCannotUse) {
  const test::TempDir dir;
  EXPECT_EQ(ReadCrawlerList(dir.Write("mine.txt", "# mine\nFetcher/1\n")), std::vector<std::string>{"FETCHER/1"});

  // The name is added to Path() without a separator, so Path() has to end with one for the file to
  // lie inside the folder.
  const std::string missing = dir.Path() + "missing.txt";
  EXPECT_THROW_MSG(ReadCrawlerList(missing), RuleError,
                   "The crawler list \"" + missing + "\" cannot be read: File not found");
  const std::string folder = dir.MakeDir("folder");
  EXPECT_THROW_MSG(ReadCrawlerList(folder), RuleError,
                   "The crawler list \"" + folder + "\" cannot be read: File access denied");
  // Read to its end, not to the size it tells: a system file tells none.
  EXPECT_FALSE(ReadCrawlerList("/proc/self/status").empty());
  // Up to 16 MiB: a list, not any file that happens to be named.
  const size_t most = size_t(16) << 20;
  // The limit itself is still allowed: 16777216 bytes are read, and one byte more is refused
  // further down. Without a line break, all of them make one single signature.
  EXPECT_EQ(ReadCrawlerList(dir.Write("most.txt", std::string(most, 'a'))).size(), 1u);
  // As many signatures as that holds are each read once, whatever their number.
  std::string many;
  // Each line takes 9 bytes: the s, seven digits and the line break. That makes 1864135 lines
  // within the limit. The number starts again at 0 after a million lines, so the remaining 864135
  // are duplicates that must be dropped.
  for (int i = 0; many.size() + 9 <= most; ++i) many += FormatText("s%07d\n", i % 1000000);
  const std::vector<std::string> read = ReadCrawlerList(dir.Write("many.txt", many));
  // This must be an ASSERT: front() and back() on an empty vector are undefined, so the test has
  // to stop here if nothing was read.
  ASSERT_EQ(read.size(), 1000000u);
  EXPECT_EQ(read.front(), "S0000000");
  EXPECT_EQ(read.back(), "S0999999");
  const std::string over = dir.Write("over.txt", std::string(most + 1, 'a'));
  EXPECT_THROW_MSG(ReadCrawlerList(over), RuleError, "The crawler list \"" + over + "\" is too large (over 16 MiB)");
  // A compressed or other binary file is no list, whatever lines it seems to hold.
  const std::string packed =
      dir.Write("list.txt.gz", "\x1f\x8b\x08" + std::string(6, '\0') + "\x03" + "bot\ncrawler\n");
  // The line after the NUL bytes would give the signature CRAWLER, so this file would not be
  // refused for being empty. Only the check for NUL bytes can turn it down.
  EXPECT_THROW_MSG(ReadCrawlerList(packed), RuleError,
                   "The crawler list \"" + packed + "\" is not a text file: it holds a NUL byte");
  // Both texts parse to an empty list without complaint. Here that becomes an error that names the
  // file.
  for (const char* text : {"", "# nothing here\n\n  \n"}) {
    const std::string empty = dir.Write("empty.txt", text);
    EXPECT_THROW_MSG(ReadCrawlerList(empty), RuleError, "The crawler list \"" + empty + "\" holds no signature");
  }
}

TEST(MakeRules, MakesEachRuleFromItsText) {
  EXPECT_FALSE(MakeRules({}).Any());
  // Blank exclude texts are skipped here, whereas MakeExcludeText refuses them when called
  // directly. The list path does not exist, which does no harm because the crawler rule is off.
  EXPECT_FALSE(MakeRules(Texts("  ", {"", "  "}, false, "/no/such/list")).Any());

  const test::TempDir dir;
  const std::string list = dir.Write("list.txt", "Fetcher\n");
  // " /admin " and "/ADMIN" are the same text once trimmed and folded, so the four exclude texts
  // leave two, in the order of their first appearance.
  const HitRules r = MakeRules(Texts("2xx, 304", {" /admin ", "", "/ADMIN", "probe"}, true, list, true));
  EXPECT_EQ(r.Statuses, (std::vector<StatusSpan>{{200, 299}, {304, 304}}));
  EXPECT_EQ(r.Excludes, (std::vector<std::string>{"/ADMIN", "PROBE"}));
  EXPECT_TRUE(r.NoCrawlers);
  EXPECT_EQ(r.Crawlers, std::vector<std::string>{"FETCHER"});
  EXPECT_TRUE(r.OnceADay);
  EXPECT_TRUE(r.Any());
}

TEST(MakeRules, RefusesTextsThatMakeNoRule) {
  const test::TempDir dir;
  const std::string missing = dir.Path() + "gone.txt";
  const std::string empty = dir.Write("empty.txt", "# none\n");
  // The messages are the same as those of the single parsers: MakeRules adds no wording of its
  // own, not even for the second exclude text of a list.
  EXPECT_THROW_MSG(MakeRules(Texts("200,2x")), RuleError,
                   "The status list item \"2x\" is not a status, a range like 200-299 or a class like 2xx");
  EXPECT_THROW_MSG(MakeRules(Texts("", {"ok", "two\nlines"})), RuleError,
                   "An exclude text cannot hold a line break or byte 26: no log line holds one");
  EXPECT_THROW_MSG(MakeRules(Texts("", {}, true, missing)), RuleError,
                   "The crawler list \"" + missing + "\" cannot be read: File not found");
  EXPECT_THROW_MSG(MakeRules(Texts("", {}, true, empty)), RuleError,
                   "The crawler list \"" + empty + "\" holds no signature");
  // Without the rule, the list is not read at all.
  EXPECT_TRUE(MakeRules(Texts("", {}, false, missing)).Crawlers.empty());
}

// The signature of the list that the user agent holds, or "".
std::string CrawlerHit(const std::vector<std::string>& signatures, const std::string& userAgent) {
  // Signatures are stored upper-cased, so the user agent has to be folded the same way before the
  // search. A signature may stand anywhere in it, even inside a longer word.
  const std::string upper = AsciiUpperText(userAgent);
  for (const std::string& s : signatures) {
    // The first match in list order wins. An empty signature would be found in every user agent
    // and would also look like no hit, so the list must not hold one.
    if (upper.find(s) != std::string::npos) return s;
  }
  return "";
}

TEST(CrawlerList, FlagsCrawlersAndNoBrowser) {
  // A blank list name takes the list installed with the program (the source
  // tree's for a build).
  const HitRules rules = MakeRules(Texts("", {}, true));
  // With an empty list the browser checks below would pass without testing anything. The path is
  // printed to show which file was read.
  ASSERT_FALSE(rules.Crawlers.empty()) << DefaultCrawlerListPath();
  // A signature with a lower-case letter could never be found in the upper-cased user agent, and
  // so would be dead weight in the list.
  for (const std::string& s : rules.Crawlers) EXPECT_EQ(s, TrimBlanks(AsciiUpperText(s)));

  // Several of these carry a complete browser string, such as the Googlebot one with Chrome and
  // Mobile Safari in it. A browser's name therefore does not clear a user agent that also holds a
  // signature.
  const char* const crawlers[] = {
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.6099.71 Mobile Safari/537.36 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
      "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)",
      "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.1.1 "
      "Safari/605.1.15 (Applebot/0.1; +http://www.apple.com/go/applebot)",
      "DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)",
      "facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)",
      "Twitterbot/1.0",
      "LinkedInBot/1.0 (compatible; Mozilla/5.0; Apache-HttpClient +http://www.linkedin.com)",
      "Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)",
      "Mozilla/5.0 (compatible; Discordbot/2.0; +https://discordapp.com)",
      "WhatsApp/2.23.20.0 A",
      "TelegramBot (like TwitterBot)",
      "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
      "Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)",
      "Mozilla/5.0 (compatible; MJ12bot/v1.4.8; http://mj12bot.com/)",
      "Mozilla/5.0 (compatible; DotBot/1.2; +https://opensiteexplorer.org/dotbot; help@moz.com)",
      "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; +https://openai.com/gptbot)",
      "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; +claudebot@anthropic.com)",
      "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; PerplexityBot/1.0; "
      "+https://perplexity.ai/perplexitybot)",
      "CCBot/2.0 (https://commoncrawl.org/faq/)",
      "Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36 (compatible; "
      "Bytespider; spider-feedback@bytedance.com)",
      "Mozilla/5.0 (compatible; UptimeRobot/2.0; http://www.uptimerobot.com/)",
      "Pingdom.com_bot_version_1.4_(http://www.pingdom.com/)",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
      "Safari/537.36 Chrome-Lighthouse",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.6099.109 "
      "Safari/537.36",
      "Mozilla/5.0 (Unknown; Linux x86_64) AppleWebKit/538.1 (KHTML, like Gecko) PhantomJS/2.1.1 Safari/538.1",
      "Wget/1.21.3",
      "curl/8.5.0",
      "python-requests/2.31.0",
      "Python-urllib/3.11",
      "Go-http-client/2.0",
      "libwww-perl/6.72",
      "Java/17.0.9",
      "Apache-HttpClient/4.5.14 (Java/17.0.9)",
      "okhttp/4.12.0",
      "axios/1.6.2",
      "Scrapy/2.11.0 (+https://scrapy.org)",
      "Mozilla/4.5 (compatible; HTTrack 3.0x; Windows 98)",
      "PostmanRuntime/7.36.0",
      "Mozilla/5.0 (Windows NT; Windows NT 10.0; en-US) WindowsPowerShell/5.1.19041.3693",
  };
  // It does not matter which signature hits, so overlapping entries in the list can be changed
  // freely as long as one of them still matches.
  for (const char* ua : crawlers) EXPECT_NE(CrawlerHit(rules.Crawlers, ua), "") << ua;

  // Browsers and the apps that show pages to people.
  const char* const browsers[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
      "Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
      "Safari/537.36 Edg/120.0.2210.91",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
      "Safari/537.36 OPR/106.0.0.0",
      "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
      "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
      "Safari/605.1.15",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.2 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0.6099.119 "
      "Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "FxiOS/121.0 Mobile/15E148 Safari/605.1.15",
      "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
      "Safari/537.36",
      "Mozilla/5.0 (Linux; Android 10; CUBOT_X30) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 Mobile "
      "Safari/537.36",
      "Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 "
      "Chrome/115.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (Linux; Android 12; Pixel 6 Build/SQ3A.220705.004; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Version/4.0 Chrome/120.0.6099.144 Mobile Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 "
      "YaBrowser/23.11.0.0 Safari/537.36",
      "Mozilla/5.0 (Linux; U; Android 10; en-US; RMX2020) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 "
      "Chrome/78.0.3904.108 UCBrowser/13.4.0.1306 Mobile Safari/537.36",
      "Mozilla/5.0 (Linux; Android 12; NOH-AN00) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/99.0.4844.88 "
      "HuaweiBrowser/14.0.0.322 Mobile Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
      "DuckDuckGo/7 Safari/605.1.15",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Mobile/15E148 [FBAN/FBIOS;FBAV/445.0.0.34.118;FBBV/542498155;FBDV/iPhone14,5;FBMD/iPhone;FBSN/iOS]",
      "Mozilla/5.0 (Linux; Android 13; SM-A536B Build/TP1A.220624.014; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Version/4.0 Chrome/120.0.6099.144 Mobile Safari/537.36 Instagram 312.0.0.32.112 Android",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Mobile/15E148 LinkedInApp/9.29.6",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) GSA/297.0 "
      "Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (Linux; Android 13; 2201117TG Build/TKQ1.221114.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Version/4.0 Chrome/116.0.0.0 Mobile Safari/537.36 XWEB/1160065 MMWEBSDK/20231202 MicroMessenger/8.0.46",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Slack/4.36.140 "
      "Chrome/120.0.6099.56 Electron/28.0.0 Safari/537.36 Sonic Slack_SSB/4.36.140",
      "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) discord/1.0.9028 "
      "Chrome/120.0.6099.291 Electron/28.2.10 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko",
      "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)",
      "Opera/9.64 (X11; Linux i686; U; en) Presto/2.1.1",
      "Mozilla/5.0 (Linux; Android 9; KFTRWI) AppleWebKit/537.36 (KHTML, like Gecko) Silk/120.3.1 like "
      "Chrome/120.0.6099.230 Safari/537.36",
      "Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.0) AppleWebKit/537.36 (KHTML, like Gecko) 76.0.3809.146/6.0 TV "
      "Safari/537.36",
      "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko)",
  };
  // Some of these come close to a crawler's name. "CUBOT_X30" is a phone, so a bare BOT would be
  // too wide a signature, and SLACK or DISCORD would catch the desktop apps along with the link
  // fetchers. Since the hit is compared with "", a failure shows the signature to narrow.
  for (const char* ua : browsers) EXPECT_EQ(CrawlerHit(rules.Crawlers, ua), "") << ua;
}

TEST(LeftOutLine, NamesTheRulesInForce) {
  // The counts are, in order, excluded, by status, crawlers, repeats and unreadable. They differ
  // from each other so that a swapped pair shows up in the line.
  const LeftOut left{3, 12, 9, 31, 0};
  const HitRules all = Rules({{200, 200}}, {"X"}, true, true);
  // A count is shown only if its rule is in force: with just a status rule, the 3 excluded, 9
  // crawlers and 31 repeats are left out although they are not zero. Unreadable lines belong to no
  // rule and are shown as soon as there is any rule. Only "crawler" and "repeat" have a plural,
  // which zero takes too. The count of 9000000000 does not fit in 32 bits.
  const struct {
    HitRules rules;
    LeftOut left;
    const char* line;
  } cases[] = {
      {{}, left, ""},
      {all, left, "Left out: 3 excluded, 12 by status, 9 crawlers, 31 repeats, 0 unreadable"},
      {Rules({{200, 299}}), left, "Left out: 12 by status, 0 unreadable"},
      {Rules({}, {"A", "B"}), left, "Left out: 3 excluded, 0 unreadable"},
      {Rules({}, {}, true), left, "Left out: 9 crawlers, 0 unreadable"},
      {Rules({}, {}, false, true), {0, 0, 0, 1, 2}, "Left out: 1 repeat, 2 unreadable"},
      {all, {1, 1, 1, 1, 1}, "Left out: 1 excluded, 1 by status, 1 crawler, 1 repeat, 1 unreadable"},
      {all, {}, "Left out: 0 excluded, 0 by status, 0 crawlers, 0 repeats, 0 unreadable"},
      {Rules({}, {}, false, true), {0, 0, 0, 9000000000, 0}, "Left out: 9000000000 repeats, 0 unreadable"},
  };
  for (const auto& c : cases) EXPECT_EQ(LeftOutLine(c.rules, c.left), c.line);
}

TEST(LeftOut, AddsAndSubtractsEachItem) {
  // Each item has its own value, so adding one to the wrong place cannot go unnoticed. The sums
  // 11, 22, 33, 44 and 55 make the total of 165, and subtracting the same part must bring back the
  // start.
  LeftOut sum{1, 2, 3, 4, 5};
  const LeftOut part{10, 20, 30, 40, 50};
  sum.Add(part);
  EXPECT_EQ(sum, (LeftOut{11, 22, 33, 44, 55}));
  EXPECT_EQ(sum.Total(), 165);
  sum.Subtract(part);
  EXPECT_EQ(sum, (LeftOut{1, 2, 3, 4, 5}));
  EXPECT_EQ(LeftOut{}.Total(), 0);
}

TEST(RulesSummary, ShowsTheRulesInForceShortly) {
  // The parts follow a fixed order, joined by semicolons, and rules not in force leave no gap.
  // Statuses appear in their canonical form, so 200 to 299 reads "2xx", but exclude texts are only
  // counted, with a singular for one. Without any rule the summary is empty, without even the
  // "Rules:" in front.
  const struct {
    HitRules rules;
    const char* summary;
  } cases[] = {
      {{}, ""},
      {Rules({{200, 200}, {206, 206}}, {"A", "B"}, true, true),
       "Rules: status 200,206; 2 exclude texts; no crawlers; once a day"},
      {Rules({{200, 299}, {304, 304}}), "Rules: status 2xx,304"},
      {Rules({}, {"A"}), "Rules: 1 exclude text"},
      {Rules({}, {}, true), "Rules: no crawlers"},
      {Rules({}, {"A"}, false, true), "Rules: 1 exclude text; once a day"},
  };
  for (const auto& c : cases) EXPECT_EQ(RulesSummary(c.rules), c.summary);
}

}  // namespace
}  // namespace tv
