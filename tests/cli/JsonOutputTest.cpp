// --json and --stdin: the JSON document read back says what the result lines
// say, over logs and names that stress both; standard input counts as the same
// bytes in a file would.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "cli/JsonReport.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using nlohmann::json;
using test::CmdResult;
using test::CountRun;
using test::Line;

const std::string kHit = "vadevid.exe/ HTTP";
std::string Stamped(const char* date) { return std::string("1 - - [") + date + ":13:55:36 -0700] \"GET /" + kHit; }

std::string FromBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | uint32_t(digits.find(c));
    if ((count += 6) >= 8) bytes += char((bits >> (count -= 8)) & 0xFF);
  }
  return bytes;
}

// "YYYY-MM-DD" as the C locale's short date shows it.
std::string ShortDate(const std::string& iso) {
  return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4);
}

// The document parsed, with the shape every run's document has.
json Parse(const CmdResult& r) {
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  for (char c : r.out)
    if (c != '\n' && (c < 0x20 || c > 0x7E)) ADD_FAILURE() << "not printable ASCII: " << r.out;
  json doc = json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  const std::vector<std::string> expected{"days",  "files",       "latest_date",  "left_out", "rules",
                                          "saved", "saved_after", "saved_before", "total",    "undated"};
  EXPECT_EQ(keys, expected);  // the library sorts them
  // The days, oldest first, each with hits, and the undated add up to the total.
  long long sum = doc["undated"].get<long long>();
  std::string last;
  for (const json& d : doc["days"]) {
    EXPECT_GT(d["hits"].get<long long>(), 0);
    EXPECT_LT(last, d["date"].get<std::string>());
    last = d["date"];
    sum += d["hits"].get<long long>();
  }
  EXPECT_EQ(sum, doc["total"].get<long long>());
  return doc;
}

// The result lines the document stands for, as the text run prints them.
std::string LinesOf(const json& doc) {
  std::string text;
  for (const json& f : doc["files"]) {
    const std::string name = f.contains("name_base64") ? FromBase64(f["name_base64"]) : f["name"].get<std::string>();
    text += Line(name.c_str(), 62, f["hits"].get<long long>());
  }
  const auto total = doc["total"].get<long long>();
  text += Line("All files", 60, total);
  if (total == 0) return text;
  const std::string saved = ShortDate(doc["saved_before"]["date"]);
  if (doc["latest_date"].is_null())
    text += "No file date information, saved date will remain at " + saved + "\n";
  else
    text += "High date from files: " + ShortDate(doc["latest_date"]) + ", saved date: " + saved + "\n";
  const auto before = doc["saved_before"]["count"].get<long long>();
  return text + "Current hit count is " + std::to_string(before + total) + ", saved hit count is " +
         std::to_string(before) + "\n";
}

CmdResult RunWithIni(std::vector<std::string> args, const std::string& ini) {
  args.push_back("--ini=" + ini);
  CountRun run;
  run.args = args;
  return test::RunCount(run);
}

struct Folder {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

std::vector<Folder> DifferentialFolders() {
  std::vector<Folder> folders;
  // clang-format off
  folders.push_back({"LineEnds", {
      {"crlf.log", kHit + "\r\n" + kHit + "\r\n"},
      {"lone-cr.log", kHit + "\r" + kHit + "\rx\n"},
      {"no-final-lf.log", Stamped("01/Feb/2003") + "\n" + kHit},
      {"eof-byte.log", kHit + "\n\x1a" + kHit + "\n"},
      {"eof-mid-record.log", kHit + "\x1a" + "tail\n" + kHit + "\n"},
      {"crlf-and-eof.log", Stamped("09/Mar/2011") + "\r\n\r\n\x1a\r\n" + kHit},
      {"empty.log", ""},
  }});
  folders.push_back({"OddNames", {
      {"quote\"and\\backslash.log", kHit + "\n"},
      {"ctl\x01\x1b[2J\x7f.log", Stamped("10/Oct/2000") + "\n"},
      {"tab\tand\nnewline.log", kHit + "\n" + kHit + "\n"},
      {"latin1-\xe9\xff.log", kHit + "\n"},
      {"utf8-\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80.log", kHit + "\n"},
      {"c1-\xc2\x9b" "31m.log", kHit + "\n"},
      {"overlong-\xc0\xaf.log", kHit + "\n"},
      {"surrogate-\xed\xa0\x80.log", kHit + "\n"},
      {"cut-\xe2\x82.log", ""},
  }});
  folders.push_back({"NoDates", {{"a.log", kHit + "\n"}, {"b.log", "[01/Jan/2000] nothing\n"}}});
  folders.push_back({"NoHits", {{"a.log", "GET /\n"}, {"b.log", ""}}});
  folders.push_back({"DateBeforeTheSavedOne", {{"a.log", Stamped("01/Jan/2001") + "\n"}}});
  // clang-format on
  Folder many{"ManyFiles", {}};
  for (int i = 0; i < 300; ++i)
    many.files.push_back({std::string("f").append(std::to_string(i)).append(".log"),
                          i % 7 ? "" : Stamped(i % 2 ? "02/Feb/2002" : "05/May/2005")});
  folders.push_back(many);
  // Random names (any byte but "/" and NUL) and random mixes of the bytes
  // that the record rules treat specially.
  std::mt19937 random(15);
  const std::vector<std::string> pieces{kHit, "\n", "\r", "\r\n", "\x1a", "x", Stamped("31/Dec/1999"), "\xff"};
  for (int set = 0; set < 3; ++set) {
    Folder f{"Random" + std::to_string(set), {}};
    for (int i = 0; i < 20; ++i) {
      std::string name;
      for (size_t n = 1 + random() % 12; n > 0; --n) {
        const auto c = char(1 + random() % 255);
        if (c != '/') name += c;
      }
      std::string bytes;
      for (size_t n = random() % 40; n > 0; --n) bytes += pieces[random() % pieces.size()];
      f.files.push_back({name + std::to_string(i) + ".log", bytes});
    }
    folders.push_back(f);
  }
  return folders;
}

// Each folder counted twice with --save on two copies of one settings file:
// the lines and the document agree, and so do the files they leave.
TEST(JsonOutput, SaysWhatTheResultLinesSay) {
  for (const Folder& folder : DifferentialFolders()) {
    SCOPED_TRACE(folder.name);
    test::TempDir dir;
    const std::string logs = dir.MakeDir("logs");
    for (const auto& [name, bytes] : folder.files) dir.Write("logs/" + name, bytes);
    const std::string saved = "[General]\nSavedate=07/01/2009\nSavecount=16\n";
    dir.Write("text.ini", saved);
    dir.Write("json.ini", saved);

    const CmdResult text = RunWithIni({"--folder", logs, "--save"}, dir.Path() + "text.ini");
    const CmdResult js = RunWithIni({"--folder", logs, "--save", "--json"}, dir.Path() + "json.ini");
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(js.status, 0) << js.err;
    EXPECT_EQ(js.err, "");
    const json doc = Parse(js);
    EXPECT_EQ(LinesOf(doc), text.out);
    EXPECT_EQ(doc["files"].size(), folder.files.size());

    EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("json.ini")), test::WithoutLedgerEntries(dir.Read("text.ini")));
    EXPECT_EQ(doc["saved_before"], json::parse(R"({"date": "2009-07-01", "count": 16})"));
    const bool hits = doc["total"] != 0;
    EXPECT_EQ(doc["saved"], hits);
    const json& after = doc["saved_after"];
    EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("json.ini")),
              "[General]\nSavedate=" + ShortDate(after["date"]) +
                  "\nSavecount=" + std::to_string(after["count"].get<long long>()) + "\n");
    if (!hits) {
      EXPECT_EQ(after, doc["saved_before"]);
    }
  }
}

TEST(JsonOutput, NonUtf8NamesKeepTheirBytes) {
  test::TempDir dir;
  dir.Write("a\xe9\xff.log", kHit + "\n");
  dir.Write("\xc3\xa9.log", kHit + "\n");
  const json doc = Parse(RunWithIni({"--folder", dir.Path(), "--json", "--no-save"}, dir.Path() + "t.ini"));
  ASSERT_EQ(doc["files"].size(), 2u);
  for (const json& f : doc["files"]) {
    if (f["name"] == "\xc3\xa9.log") {
      EXPECT_FALSE(f.contains("name_base64")) << "valid UTF-8 is the name itself";
    } else {
      EXPECT_EQ(f["name"], "a\xef\xbf\xbd\xef\xbf\xbd.log");  // U+FFFD for each byte
      EXPECT_EQ(f["name_base64"], "Yen/LmxvZw==");
    }
  }
}

// The saved date 0 is no date, as the latest date of a run without one.
TEST(JsonOutput, NoFilesAndNoSaveAndAsking) {
  test::TempDir dir;
  const std::string ini = dir.Path() + "t.ini";
  json doc = Parse(RunWithIni({"--folder", dir.Path() + "none/", "--json"}, ini));
  EXPECT_EQ(doc, json::parse(R"({"files": [], "total": 0, "latest_date": null, "days": [], "undated": 0, "saved": false,
      "rules": {"status": null, "exclude": [], "no_crawlers": false, "crawler_list": null, "once_a_day": false},
      "left_out": {"excluded": 0, "status": 0, "crawlers": 0, "repeats": 0, "unreadable": 0},
      "saved_before": {"date": null, "count": 0}, "saved_after": {"date": null, "count": 0}})"));

  dir.Write("a.log", Stamped("10/Oct/2000") + "\n");
  doc = Parse(RunWithIni({"--folder", dir.Path(), "--json", "--no-save"}, ini));
  EXPECT_EQ(doc["latest_date"], "2000-10-10");
  EXPECT_EQ(doc["saved"], false);
  EXPECT_EQ(doc["saved_after"], doc["saved_before"]);

  // Asked on the terminal: the document's first part is out before the
  // question, the rest after the answer.
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  CountRun run;
  run.args = {"--folder", dir.Path(), "--json", "--ini", ini};
  run.typed = "y\n";
  const CmdResult r = test::RunCount(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("Save new values? [y/N] "), std::string::npos) << r.screen;
  doc = Parse(r);
  EXPECT_EQ(doc["saved"], true);
  EXPECT_EQ(doc["saved_after"], json::parse(R"({"date": "2000-10-10", "count": 1})"));
}

// On a terminal the document goes out as it is, on a line of its own after
// the status line is taken off.
TEST(JsonOutput, OnATerminal) {
  if (!test::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  test::TempDir dir;
  dir.Write("esc\x1b]0;title\x07.log", "");
  CountRun run;
  run.args = {"--folder", dir.Path(), "--json"};
  run.typed = "";
  run.terminal = {.in = false, .out = true, .err = true};
  const CmdResult r = test::RunCount(run);
  EXPECT_EQ(r.status, 0);
  const std::string doc = R"({"files":[{"name":"esc\u001b]0;title\u0007.log","hits":0}],"total":0,"latest_date":null,)"
                          R"("days":[],"undated":0,"rules":{"status":null,"exclude":[],"no_crawlers":false,)"
                          R"("crawler_list":null,"once_a_day":false},"left_out":{"excluded":0,"status":0,)"
                          R"("crawlers":0,"repeats":0,"unreadable":0},"saved_before":{"date":null,"count":0},)"
                          R"("saved":false,)"
                          R"("saved_after":{"date":null,"count":0}})"
                          "\n";
  EXPECT_EQ(r.screen, "\rStatus: Checking esc?]0;title?.log\x1b[K\r\x1b[K" + doc);
}

// The rules and what they left out: a fixed shape whichever rules are on,
// texts of any bytes as printable ASCII.
TEST(JsonOutput, RulesAndWhatTheyLeftOut) {
  HitRules all;
  all.Statuses = {{200, 200}, {206, 206}, {300, 304}};
  all.Excludes = {"\"QUOTED\" \\ BACK", std::string("NUL\0\x1b", 5), "CAF\xc3\xa9", "LATIN\xe9"};
  all.NoCrawlers = true;
  all.Crawlers = {"EXAMPLEBOT"};
  all.OnceADay = true;
  HitRules onceADay;
  onceADay.OnceADay = true;
  HitRules crawlers;
  crawlers.NoCrawlers = true;
  const LeftOut left{.Excluded = 1, .Status = 2, .Crawlers = 3, .Repeats = 4, .Unreadable = 5};
  const struct {
    const char* name;
    HitRules rules;
    std::string crawlerList;
    LeftOut left;
    json expected;
  } cases[] = {
      {"AllOn",
       all,
       "/usr/share/tallyvane/my list\n.txt",
       left,
       {{"status", "200,206,300-304"},
        {"exclude", {"\"QUOTED\" \\ BACK", std::string("NUL\0\x1b", 5), "CAF\xc3\xa9", "LATIN\xef\xbf\xbd"}},
        {"no_crawlers", true},
        {"crawler_list", "/usr/share/tallyvane/my list\n.txt"},
        {"once_a_day", true}}},
      {"OnceADayOnly",
       onceADay,
       "",
       {.Repeats = 7},
       {{"status", nullptr},
        {"exclude", json::array()},
        {"no_crawlers", false},
        {"crawler_list", nullptr},
        {"once_a_day", true}}},
      // A list path given while crawlers count is no list in use.
      {"ListWithoutCrawlers",
       onceADay,
       "/x.txt",
       {},
       {{"status", nullptr},
        {"exclude", json::array()},
        {"no_crawlers", false},
        {"crawler_list", nullptr},
        {"once_a_day", true}}},
      {"CrawlersOnly",
       crawlers,
       "/x.txt",
       {.Crawlers = 9, .Unreadable = 1},
       {{"status", nullptr},
        {"exclude", json::array()},
        {"no_crawlers", true},
        {"crawler_list", "/x.txt"},
        {"once_a_day", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string members = RulesJsonMembers(c.rules, c.crawlerList, c.left);
    for (char ch : members)
      if (ch < 0x20 || ch > 0x7E) ADD_FAILURE() << "not printable ASCII: " << members;
    const json doc = json::parse("{" + members + "}");
    EXPECT_EQ(doc["rules"], c.expected);
    EXPECT_EQ(doc["left_out"], (json{{"excluded", c.left.Excluded},
                                     {"status", c.left.Status},
                                     {"crawlers", c.left.Crawlers},
                                     {"repeats", c.left.Repeats},
                                     {"unreadable", c.left.Unreadable}}));
    EXPECT_EQ(doc.size(), 2u);
  }
}

// Standard input counted as one log: the same hits and date as the bytes in a
// file, whether they come through a pipe or from a file.
TEST(StandardInput, CountsAsTheSameBytesInAFile) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += (i % 3 ? "x\r\n" : kHit + "\n");
  big += Stamped("29/Feb/2004");
  // clang-format off
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"Empty",              ""},
      {"NoFinalLineFeed",    Stamped("10/Oct/2000") + "\n" + kHit},
      {"OnlyALineFeed",      "\n"},
      {"LoneCrs",            kHit + "\r" + kHit + "\r"},
      {"EofByteFirst",       "\x1a" + kHit + "\n"},
      {"EofByteLater",       kHit + "\n" + kHit + "\x1a" + kHit + "\n"},
      {"NulBytes",           std::string("\0", 1) + kHit + std::string("\0\n", 2)},
      {"MoreThanOneBuffer",  big},
  };
  // clang-format on
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.Write("one.log", c.bytes);
    const json file = Parse(RunWithIni({"--folder", dir.Path(), "--mask", "one.log", "--json"}, dir.Path() + "t.ini"));
    ASSERT_EQ(file["files"].size(), 1u) << c.name;
    for (bool pipe : {true, false}) {
      CountRun run;
      // Neither the folder nor the mask is used: a bad mask is no error.
      run.args = {"--stdin", "--json", "--folder", dir.Path() + "none/", "--mask", "*["};
      run.input = c.bytes;
      run.inputPipe = pipe;
      const CmdResult r = test::RunCount(run);
      ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
      const json in = Parse(r);
      EXPECT_EQ(in["files"], json::parse(R"([{"name": "-", "hits": )" + file["files"][0]["hits"].dump() + "}]"))
          << c.name;
      EXPECT_EQ(in["total"], file["total"]) << c.name;
      EXPECT_EQ(in["latest_date"], file["latest_date"]) << c.name;

      run.args = {"--stdin"};
      const CmdResult lines = test::RunCount(run);
      EXPECT_EQ(lines.out.substr(0, 68), Line("-", 62, file["total"].get<long long>())) << c.name;
    }
  }
}

TEST(StandardInput, NeverAsksAndFailsWhenClosed) {
  if (test::PseudoTerminalAvailable()) {
    // The log typed on the terminal, ended with ^D: no question, nothing saved.
    test::TempDir dir;
    CountRun run;
    run.args = {"--stdin", "--ini", dir.Path() + "t.ini"};
    run.typed = kHit + "\n\x04";
    run.typeAtOnce = true;
    const CmdResult r = test::RunCount(run);
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.screen.find("Save new values?"), std::string::npos) << r.screen;
    EXPECT_NE(r.out.find("Current hit count is 1, saved hit count is 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("t.ini"), "[General]\nSavedate=12/30/1899\nSavecount=0\n");
  }
  // --save still saves.
  test::TempDir dir;
  CountRun run;
  run.args = {"--stdin", "--save", "--ini", dir.Path() + "t.ini"};
  run.input = Stamped("10/Oct/2000") + "\n";
  ASSERT_EQ(test::RunCount(run).status, 0);
  EXPECT_EQ(test::WithoutLedgerEntries(dir.Read("t.ini")), "[General]\nSavedate=10/10/2000\nSavecount=1\n");

  // Standard input write-only, as a closed one is held: one message, no document.
  run.exe = "/bin/sh";
  run.args = {"-c", std::string(TALLYVANE_COUNT_EXE) + " --stdin --json --no-save --ini " + dir.Path() + "t.ini 0<&-"};
  run.ownIni = false;
  run.input.reset();
  const CmdResult r = test::RunCount(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tallyvane-count: Standard input is not open for reading.\n");
}

}  // namespace
}  // namespace tv
