// What a count spread over several machines is made of, through the real
// tallyvane-count: named files, pieces of a file that add up to the whole file
// however it is cut, the listing a planner splits, and results counted
// elsewhere shown and saved exactly as the run's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "counting/Decoders.h"
#include "tests/Compress.h"
#include "tests/cli/CliRun.h"
#include "tests/support/DownloadMonth.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

using nlohmann::json;
using test::CmdResult;
using test::Compress;
using test::CountRun;
using test::DownloadMonth;
using test::ReadFile;
using test::TempDir;

// The text the counter looks for. It runs through the space to "HTTP", so lines built with it keep
// the protocol right after the name; the garbled lines below use it without "/1.1".
const std::string kHit = "vadevid.exe/ HTTP";

// Builds one log line without a line ending, so the caller chooses "\n", "\r\n" or none at the end
// of a file. The day must be two digits, since it goes in as given: Hit("01") is dated 2025-03-01.
// With the default status and agent the line is 96 bytes, or 97 with a line feed, which the piece
// offsets and listed sizes below rely on.
std::string Hit(const char* day, int status = 200, const char* agent = "Mozilla/5.0") {
  return std::string("10.0.0.1 - - [") + day + "/Mar/2025:10:00:00 +0000] \"GET /" + kHit + "/1.1\" " +
         std::to_string(status) + " 512 \"-\" \"" + agent + "\"";
}

// Runs the program and hands back status, output and errors unchecked, since many callers expect a
// failure. With an empty ini no "--ini" is passed at all, so a test that looks at saved values has
// to name its own settings file.
CmdResult Count(const std::vector<std::string>& args, const std::string& ini = "") {
  CountRun run;
  run.args = args;
  if (!ini.empty()) {
    run.args.push_back("--ini");
    run.args.push_back(ini);
  }
  return test::RunCount(run);
}

// Parses the output of a run that must succeed. The status check is EXPECT because ASSERT cannot
// be used in a function that returns a value; output that is not JSON then makes parse throw,
// which fails the test.
json Document(const CmdResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

// The members a run's results are made of, without the saved values.
json ResultsOf(json doc) {
  // Erasing by key does nothing when the member is absent, so one list serves both pieces and
  // whole runs. The document is taken by value, so the caller's copy keeps "ends_file", which Fold
  // still has to read.
  for (const char* member : {"saved_before", "saved", "saved_after", "ends_file"}) doc.erase(member);
  return doc;
}

// A file's pieces folded as a reader from its start meets them: in order, up
// to and including the first whose lines end the file.
json Fold(const std::vector<json>& pieces) {
  // Starts from the first piece, so members that are not summed, such as the rules and the file's
  // name, come from there and are compared with the whole run too. The list must not be empty.
  json sum = ResultsOf(pieces.front());
  std::map<std::string, int64_t> days;
  int64_t hits = 0, undated = 0;
  std::string latest;
  std::map<std::string, int64_t> left;
  for (const json& piece : pieces) {
    hits += piece["total"].get<int64_t>();
    undated += piece["undated"].get<int64_t>();
    // A day cut across two pieces becomes one entry here. The map sorts its keys as text, which
    // for YYYY-MM-DD is oldest first, the order a run writes its days in.
    for (const json& d : piece["days"]) days[d["date"]] += d["hits"].get<int64_t>();
    // Dates written YYYY-MM-DD compare as text in date order. The empty string sorts before any
    // date, so it stands for "no date yet" and becomes null below.
    if (!piece["latest_date"].is_null()) latest = std::max(latest, piece["latest_date"].get<std::string>());
    for (const auto& [key, value] : piece["left_out"].items()) left[key] += value.get<int64_t>();
    // The check comes after the adding, because the hits before the end in this piece still count.
    // Later pieces do not know that the file has ended and may count lines after it, so they must
    // be dropped.
    if (piece["ends_file"].get<bool>()) break;
  }
  // A piece is counted with exactly one "--file", so its document has a single file whose hits are
  // also the total.
  sum["files"][0]["hits"] = hits;
  sum["total"] = hits;
  sum["undated"] = undated;
  sum["latest_date"] = latest.empty() ? json(nullptr) : json(latest);
  sum["days"] = json::array();
  for (const auto& [date, n] : days) sum["days"].push_back({{"date", date}, {"hits", n}});
  for (const auto& [key, n] : left) sum["left_out"][key] = n;
  return sum;
}

// Byte 26 ends a file when it is first in a line or the second on a line.
const std::string kEndsMidway = Hit("01") + "\n" + Hit("02") + "\r\n\x1a after the end " + Hit("03") + "\n" + Hit("04");
// The first byte 26 stands in mid-line and does not end the file; the second does, so the hit of
// day 07 lies past the end. A piece starting after that line cannot see this and relies on Fold to
// stop earlier.
const std::string kSecondByte26 = Hit("05") + "\n" + Hit("06") + " \x1a one \x1a two\n" + Hit("07") + "\n";
// Gathers the awkward cases: a carriage return alone between two hits, a line longer than 700
// bytes that spans many small pieces, an empty line, a date that cannot be read, and a last line
// without a line feed. The 404 and the Googlebot agent give the rules something to leave out.
const std::string kOddLines = Hit("08") + "\r" + Hit("09") + "\n" + std::string(700, 'x') + Hit("10", 404) + "\n\n" +
                              "1 - - [garbled] \"GET /" + kHit + "\" 200 1\n" + Hit("11", 206, "Googlebot/2.1");

// Counts each file once whole and then piece by piece with the same arguments, so "--piece" is the
// only difference, and compares the folded pieces with the whole.
TEST(Pieces, addedUpInOrderGiveTheWholeFileHoweverItIsCut) {
  TempDir dir;
  DownloadMonth month;
  month.WriteTo(dir.Path());
  dir.Write("ends-midway.log", kEndsMidway);
  dir.Write("second-byte26.log", kSecondByte26);
  dir.Write("odd-lines.log", kOddLines);
  const std::vector<std::string> rules = {"--status", "200,206", "--exclude", DownloadMonth::kExclude, "--no-crawlers"};
  struct Case {
    std::string file;
    std::vector<uint64_t> pieceSizes;
    std::vector<std::string> rules;
  };
  // The sizes are read back so that the cuts scale with the generated logs. For 100 bytes, north /
  // 2 + 1 would be 51 and give two pieces, 0:51 and 51:, while north / 7 would be 14 and give
  // eight, the last of 2 bytes.
  const uint64_t north = ReadFile(dir.Path() + "north.log").size(), west = ReadFile(dir.Path() + "west.log").size();
  const std::vector<Case> cases = {
      {"ends-midway.log", {1, 7, 100}, {}},          {"second-byte26.log", {1, 50}, {}},
      {"odd-lines.log", {13, 64, 1000}, {}},         {"odd-lines.log", {29}, rules},
      {"north.log", {north / 7, north / 2 + 1}, {}}, {"north.log", {north / 5 + 3}, rules},
      {"west.log", {west / 6 + 1}, rules},
  };
  for (const Case& c : cases) {
    std::vector<std::string> base = {"--no-save", "--json", "--folder", dir.Path(), "--file", c.file};
    base.insert(base.end(), c.rules.begin(), c.rules.end());
    const json whole = ResultsOf(Document(Count(base)));
    const uint64_t size = ReadFile(dir.Path() + c.file).size();
    for (const uint64_t step : c.pieceSizes) {
      SCOPED_TRACE(c.file + " in pieces of " + std::to_string(step) + (c.rules.empty() ? "" : " with rules"));
      std::vector<json> pieces;
      // Each piece starts where the one before ended, so no byte is skipped or given twice. With
      // size 250 and step 100 the ranges are 0:100, 100:200 and 200:, the last left open so that
      // both forms of the option are used. The step must be above zero or the loop would not end.
      for (uint64_t from = 0; from < size; from += step) {
        std::vector<std::string> args = base;
        args.push_back("--piece");
        args.push_back(std::to_string(from) + ":" + (from + step < size ? std::to_string(from + step) : ""));
        pieces.push_back(Document(Count(args)));
        // Fold reads this member from a const document, where indexing a missing key is undefined,
        // so its absence has to stop the test here.
        ASSERT_TRUE(pieces.back().contains("ends_file"));
      }
      // The comparison covers the whole document, so the order of the days, the null latest date
      // and the left-out counts must match as well as the total.
      EXPECT_EQ(Fold(pieces), whole);
    }
  }
}

// A piece owns the lines that start inside its range: such a line is read to its end even past
// END, and a line already begun before START is left to the piece before. This is what lets
// neighbouring pieces add up without losing or doubling a hit.
TEST(Pieces, aPieceOfOneLineInTheMiddle) {
  TempDir dir;
  const std::string text = Hit("01") + "\n" + Hit("02") + "\n" + Hit("03") + "\n";
  dir.Write("a.log", text);
  // Hit("01") is 96 bytes with its line feed at offset 96, so the second line starts at 97.
  const std::string second = std::to_string(Hit("01").size() + 1);
  // Cut anywhere in the second line, the piece from its start holds it alone;
  // one starting just after a line start holds the next.
  struct Case {
    std::string range;
    int64_t hits;
    const char* latest;
  };
  // In numbers: 97:98 covers one byte but holds the whole second line; 96:97 covers only a line
  // feed and holds nothing; 98: starts one byte into the second line and so holds just the third.
  // An empty range, a start at the file's size of 291 and one far past it count nothing and are no
  // errors.
  const std::vector<Case> cases = {
      {second + ":" + std::to_string(Hit("01").size() + 2), 1, "2025-03-02"},
      {std::to_string(Hit("01").size()) + ":" + second, 0, nullptr},  // the line feed of the first line
      {std::to_string(Hit("01").size() + 2) + ":", 1, "2025-03-03"},
      {"0:0", 0, nullptr},
      {std::to_string(text.size()) + ":", 0, nullptr},
      {"99999:", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const json doc =
        Document(Count({"--no-save", "--json", "--folder", dir.Path(), "--file", "a.log", "--piece", c.range}));
    EXPECT_EQ(doc["total"], c.hits);
    // The null pointer is turned into a JSON null by hand, because a JSON string cannot be built
    // from a null char pointer.
    EXPECT_EQ(doc["latest_date"], c.latest ? json(c.latest) : json(nullptr));
    // Stays false even for 98:, which reads to the last byte: the member tells that the lines
    // themselves ended the file, as byte 26 does, and not that the piece reached its end.
    EXPECT_EQ(doc["ends_file"], false);
  }
}

TEST(NamedFiles, countInTheOrderGivenShownAsGiven) {
  TempDir dir;
  dir.Write("a.log", Hit("01") + "\n");
  dir.Write("b.LOG", Hit("02") + "\n" + Hit("03") + "\n");
  dir.MakeDir("sub");
  dir.Write("sub/c.txt", Hit("04") + "\n");
  // One job and four must print the same, so the order of the output may not depend on which file
  // is finished first.
  for (const char* jobs : {"1", "4"}) {
    const CmdResult r = Count({"--no-save", "--jobs", jobs, "--folder", dir.Path(), "--file", "sub/c.txt", "--file",
                               "b.LOG", "--file", "a.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The names are given in neither folder nor alphabetical order. The high date comes from the
    // first file named, 2025-03-04, so it must be the latest of them and not that of the last
    // file. With nothing saved, the saved date is 12/30/1899 and the saved count 0.
    EXPECT_EQ(r.out, test::Line("sub/c.txt", 62, 1) + test::Line("b.LOG", 62, 2) + test::Line("a.log", 62, 1) +
                         test::Line("All files", 60, 4) +
                         "High date from files: 03/04/2025, saved date: 12/30/1899\n"
                         "Current hit count is 4, saved hit count is 0\n");
    // A name that is not there fails the run where it stands, as a listed
    // file that went away does.
    const CmdResult missing =
        Count({"--no-save", "--jobs", jobs, "--folder", dir.Path(), "--file", "a.log", "--file", "gone.log"});
    EXPECT_EQ(missing.status, 1);
    // The line of the file before the missing one is still printed, but no "All files" line or
    // dates follow.
    EXPECT_EQ(missing.out, test::Line("a.log", 62, 1));
    EXPECT_EQ(missing.err, "tallyvane-count: File not found.\n");
  }
}

TEST(MapOptions, misuseIsBadUsageOrAFailureNamingWhy) {
  TempDir dir;
  dir.Write("a.log", Hit("01") + "\n");
  dir.Write("a.gz", Compress(Compression::Gzip, Hit("01") + "\n"));
  // Only a path: the file is never created here, and the folder listing after the loop shows that
  // none of the runs wrote it.
  const std::string ini = dir.Path() + "T.ini";
  struct Case {
    std::vector<std::string> args;
    // 2 is a usage error, whose message ends with the pointer to "--help"; 1 is a run that failed,
    // whose message stands alone. The loop adds the program's name and that ending, so err holds
    // just the part between.
    int status;
    std::string err;
  };
  const std::string folder = dir.Path();
  // The START of twenty nines is larger than 18446744073709551615, the most 64 bits can hold, and
  // must be refused rather than wrap round to a small offset. x.json does not exist, yet those
  // cases report the clash of options and not the missing file.
  const std::vector<Case> cases = {
      {{"--piece", "0:5"}, 2, "option '--piece' needs exactly one '--file'"},
      {{"--file", "a.log", "--file", "a.log", "--piece", "0:"}, 2, "option '--piece' needs exactly one '--file'"},
      {{"--file", "a.log", "--piece", "5"},
       2,
       "option '--piece' needs START:END or START: in bytes, START not past END, not '5'"},
      {{"--file", "a.log", "--piece", "5:3"},
       2,
       "option '--piece' needs START:END or START: in bytes, START not past END, not '5:3'"},
      {{"--file", "a.log", "--piece", ":5"},
       2,
       "option '--piece' needs START:END or START: in bytes, START not past END, not ':5'"},
      {{"--file", "a.log", "--piece", "-1:"},
       2,
       "option '--piece' needs START:END or START: in bytes, START not past END, not '-1:'"},
      {{"--file", "a.log", "--piece", "99999999999999999999:"},
       2,
       "option '--piece' needs START:END or START: in bytes, START not past END, not '99999999999999999999:'"},
      {{"--file", "a.log", "--piece", "0:", "--new-only"}, 2, "option '--piece' cannot go with '--new-only'"},
      {{"--file", "a.log", "--mask", "*"}, 2, "option '--file' cannot go with '--mask'"},
      {{"--file", "a.log", "--stdin"}, 2, "option '--file' cannot go with '--stdin'"},
      {{"--file", ""}, 2, "option '--file' needs a file name"},
      {{"--list", "--stdin"}, 2, "option '--list' cannot go with '--stdin'"},
      {{"--results", "x.json", "--status", "200"}, 2, "option '--results' cannot go with '--status'"},
      {{"--results", "x.json", "--file", "a.log"}, 2, "option '--results' cannot go with '--file'"},
      {{"--results", "x.json", "--new-only"}, 2, "option '--results' cannot go with '--new-only'"},
      {{"--file", "a.gz", "--piece", "0:"}, 1, "A compressed file cannot be counted in pieces."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--no-save", "--folder", folder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CmdResult r = Count(args, ini);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "tallyvane-count: " + c.err + (c.status == 2 ? "; try 'tallyvane-count --help'\n" : "\n"));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(test::ListFolder(folder), (std::vector<std::string>{"a.gz", "a.log"}));

  // With "Count only new lines" on in the settings file, a piece asks for
  // --all, and results counted elsewhere are taken as they are.
  dir.MakeDir("new-only");
  // The same choice as "--new-only", but made in the settings file. For "--piece" it is refused
  // with its own message, because the user did not type the option that is in the way.
  const std::string newOnlyIni = dir.Write("new-only/T.ini", "[General]\nNewonly=1\n");
  const CmdResult piece = Count({"--no-save", "--folder", folder, "--file", "a.log", "--piece", "0:"}, newOnlyIni);
  EXPECT_EQ(piece.status, 2);
  EXPECT_EQ(piece.err,
            "tallyvane-count: option '--piece' cannot go with counting only new lines (on in the settings file); add "
            "'--all'\n");
  // "--all" overrides the setting, so this document holds the full count.
  const CmdResult counted = Count({"--no-save", "--json", "--all", "--folder", folder}, newOnlyIni);
  const std::string results = dir.Write("results.json", counted.out);
  // Unlike "--new-only" on the command line, the setting does not stop "--results". The only day
  // counted, 2025-03-01, lies inside the "--since" range, so the document is accepted and comes
  // out unchanged.
  const CmdResult taken = Count({"--no-save", "--json", "--results", results, "--since", "2025-03-01"}, newOnlyIni);
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.out, counted.out);
}

// The packed files are named ".log" like the plain one, so the format must come from the content
// and not from the name.
TEST(List, namesTheFilesOfTheRunInItsOrderWithSizeAndFormat) {
  TempDir dir;
  dir.Write("plain.log", Hit("01") + "\n");
  dir.Write("packed.log", Compress(Compression::Zstd, Hit("02") + "\n"));
  dir.Write("old.log", Compress(Compression::Gzip, Hit("03") + "\n"));
  // Byte 0xFC alone is not valid UTF-8, so JSON cannot carry this name as it is: "name" shows the
  // replacement character and "name_base64" keeps the exact bytes. The file is also empty, which
  // must list as size 0, not null.
  dir.Write("b\xfc.log", "");
  dir.MakeDir("folder.log");
  dir.Write(".hidden.log", Hit("04") + "\n");
  const CmdResult r = Count({"--list", "--json", "--folder", dir.Path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json listed = json::parse(r.out);
  std::map<std::string, json> byName;
  // Entries are looked up by name because the folder's order is not known in advance; the order is
  // compared separately below.
  for (const json& f : listed["files"]) byName[f["name"]] = f;
  // The order is the folder's own, the same as a run's (which the folder
  // among the files would fail).
  ASSERT_EQ(rmdir((dir.Path() + "folder.log").c_str()), 0);
  std::vector<std::string> order, countedOrder;
  const json listedAgain = json::parse(Count({"--list", "--json", "--folder", dir.Path()}).out);
  for (const json& f : listedAgain["files"]) order.push_back(f["name"]);
  const json counted = Document(Count({"--no-save", "--json", "--jobs", "1", "--folder", dir.Path()}));
  for (const json& f : counted["files"]) countedOrder.push_back(f["name"]);
  EXPECT_EQ(order, countedOrder);
  // Put back because the text listing further down names it.
  dir.MakeDir("folder.log");
  // Five, so the hidden file is not listed. It must be checked before the lookups: indexing a
  // missing name would create a null entry, and the null checks for the folder would then pass
  // without it.
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_EQ(byName["plain.log"]["size"], Hit("01").size() + 1);
  EXPECT_EQ(byName["plain.log"]["format"], "plain");
  EXPECT_EQ(byName["packed.log"]["format"], "zstd");
  EXPECT_EQ(byName["old.log"]["format"], "gzip");
  EXPECT_EQ(byName["folder.log"]["size"], nullptr);
  EXPECT_EQ(byName["folder.log"]["format"], nullptr);
  EXPECT_EQ(byName["b\xef\xbf\xbd.log"]["name_base64"], "YvwubG9n");
  EXPECT_EQ(byName["b\xef\xbf\xbd.log"]["size"], 0);

  // As text, a line each; named files in the order given.
  const CmdResult text = Count({"--list", "--folder", dir.Path(), "--file", "old.log", "--file", "folder.log"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "old.log\t" + std::to_string(ReadFile(dir.Path() + "old.log").size()) + "\tgzip\nfolder.log\t-\t-\n");
  // A mask that is not valid fails as the run does, once a name reaches it.
  dir.Write("x[.log", "");
  const CmdResult bad = Count({"--list", "--folder", dir.Path(), "--mask", "*[*"});
  const CmdResult badRun = Count({"--no-save", "--folder", dir.Path(), "--mask", "*[*"});
  EXPECT_EQ(bad.status, 1);
  // The message is compared with that of a real run instead of a fixed text, so the two cannot
  // drift apart.
  EXPECT_EQ(bad.err, badRun.err);
  EXPECT_EQ(bad.out, "");
}

TEST(Results, areShownAndSavedAsTheRunsOwn) {
  TempDir dir;
  DownloadMonth month;
  // The logs get a folder of their own because "--mask *" takes whatever is there; results.json,
  // written one level up, stays out of the count.
  month.WriteTo(dir.MakeDir("logs"));
  const std::string logs = dir.Path() + "logs/";
  const std::vector<std::string> rules = {"--status", "200,206", "--exclude", DownloadMonth::kExclude, "--no-crawlers"};
  const std::vector<std::vector<std::string>> forms = {{}, {"--json"}, {"--by", "day"}, {"--csv", "--by", "month"}};
  std::vector<std::string> runArgs = {"--no-save", "--json", "--folder", logs, "--mask", "*"};
  runArgs.insert(runArgs.end(), rules.begin(), rules.end());
  const CmdResult counted = Count(runArgs);
  ASSERT_EQ(counted.status, 0) << counted.err;
  const std::string results = dir.Write("results.json", counted.out);
  for (const auto& form : forms) {
    std::vector<std::string> run = {"--no-save", "--folder", logs, "--mask", "*"};
    run.insert(run.end(), rules.begin(), rules.end());
    run.insert(run.end(), form.begin(), form.end());
    // The rules are not repeated, and "--status" would even be refused here: they have to come
    // from the document. The form of output is still free to choose, so one JSON document must
    // yield the text, CSV, by-day and by-month views.
    std::vector<std::string> shown = {"--no-save", "--results", results};
    shown.insert(shown.end(), form.begin(), form.end());
    const CmdResult a = Count(run), b = Count(shown);
    SCOPED_TRACE(b.err);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
  }
  // The save: the same settings file and history as the run saving itself,
  // and saved once.
  const std::string ranIni = dir.Path() + "ran/T.ini", takenIni = dir.Path() + "taken/T.ini";
  dir.MakeDir("ran");
  dir.MakeDir("taken");
  std::vector<std::string> saving = {"--save", "--json", "--folder", logs, "--mask", "*"};
  saving.insert(saving.end(), rules.begin(), rules.end());
  const CmdResult ran = Count(saving, ranIni);
  const CmdResult taken = Count({"--save", "--json", "--results", results}, takenIni);
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(taken.status, 0) << taken.err;
  // Compared without ResultsOf, so the values saved before and after must agree too.
  EXPECT_EQ(taken.out, ran.out);
  // Checked against the month's own expected total, since the two runs could agree and both be
  // wrong. The saved count started at zero, so saving twice would show as double.
  EXPECT_EQ(json::parse(taken.out)["saved_after"]["count"],
            month.Expect({{{200, 200}, {206, 206}}, true, test::CrawlerList::Installed}).Total);
  EXPECT_EQ(Count({"--history", "--json"}, takenIni).out, Count({"--history", "--json"}, ranIni).out);
  EXPECT_EQ(test::WithoutLedgerEntries(ReadFile(takenIni)), test::WithoutLedgerEntries(ReadFile(ranIni)));
}

TEST(Results, aDocumentThatDoesNotHoldIsRefusedAndNothingIsWritten) {
  TempDir dir;
  dir.Write("a.log", Hit("01") + "\n" + Hit("02") + "\n");
  // The starting point is valid: one file with 2 hits, one each on 2025-03-01 and 2025-03-02, none
  // undated. Counting with "--status" alone leaves the crawler rule off, which the case of hits
  // left out by that rule needs.
  const json good = ResultsOf(Document(Count({"--no-save", "--json", "--folder", dir.Path(), "--status", "200"})));
  const std::string ini = dir.Path() + "T.ini";
  // Saves once first, so there is a settings file with real values whose bytes can be compared
  // after each refusal.
  ASSERT_EQ(Count({"--save", "--folder", dir.Path()}, ini).status, 0);
  const std::string before = ReadFile(ini);
  // Each case changes a fresh copy of the good document, so no fault carries over into the next.
  auto with = [&](const std::function<void(json&)>& change) {
    json doc = good;
    change(doc);
    return doc.dump();
  };
  struct Case {
    const char* what;
    std::string text;
    std::string why;
  };
  const std::string pre = "cannot be used: ";
  // Most cases break one rule and leave the others intact. The 64 MiB of spaces after the document
  // are still valid JSON, so only the size can be at fault; 9223372036854775808 is one more than a
  // signed 64-bit number holds; 2.0 equals the right count but is not written as an integer. The
  // name with a NUL is given its length of 3, or it would end at the NUL.
  const std::vector<Case> cases = {
      {"empty", "", pre + "it is not JSON ("},
      {"a list", "[]", pre + "it is not a JSON object"},
      {"too large to read whole", good.dump() + std::string(size_t(64) << 20, ' '), pre + "it is larger than 64 MiB"},
      {"no total", with([](json& d) { d.erase("total"); }), pre + "it has no member \"total\""},
      {"total off", with([](json& d) { d["total"] = 3; }), pre + "\"total\" is not the sum of the files' hits"},
      {"hits negative", with([](json& d) { d["files"][0]["hits"] = -2; }), pre + "file 1's hits is not a count"},
      {"hits a fraction", with([](json& d) { d["files"][0]["hits"] = 2.0; }), pre + "file 1's hits is not a count"},
      {"hits past 63 bits", with([](json& d) { d["files"][0]["hits"] = 9223372036854775808u; }),
       pre + "file 1's hits is not a count"},
      {"days summing off", with([](json& d) { d["days"][0]["hits"] = 2; }),
       pre + "the days' hits and \"undated\" do not add up to \"total\""},
      {"days out of order", with([](json& d) { std::swap(d["days"][0], d["days"][1]); }),
       pre + "the days of \"days\" are not oldest first, each once"},
      {"a day twice", with([](json& d) { d["days"][1]["date"] = d["days"][0]["date"]; }),
       pre + "the days of \"days\" are not oldest first, each once"},
      {"a day without hits", with([](json& d) {
         // Adding 0 keeps the sum at 2 and the date follows 2025-03-02, so the sums and the order
         // of the days still hold.
         d["days"].push_back({{"date", "2025-03-09"}, {"hits", 0}});
       }),
       pre + "\"days\" holds a day without hits, 2025-03-09"},
      {"a date that is none", with([](json& d) { d["days"][0]["date"] = "2025-02-30"; }),
       pre + "a date of \"days\" is not a day written YYYY-MM-DD"},
      {"latest not the last day", with([](json& d) { d["latest_date"] = "2025-03-01"; }),
       pre + "\"latest_date\" is not the last of \"days\""},
      {"once a day", with([](json& d) { d["rules"]["once_a_day"] = true; }),
       pre + "it was counted once a day per visitor, and the visitors it counted are not in it"},
      {"left out by a rule that is off", with([](json& d) { d["left_out"]["crawlers"] = 1; }),
       pre + "\"left_out\" counts hits left out by a rule that is off"},
      {"a status list that is none", with([](json& d) { d["rules"]["status"] = "20"; }),
       pre + "its rules do not hold: The status list item \"20\" is not a status from 100 to 999"},
      {"name_base64 not base64", with([](json& d) { d["files"][0]["name_base64"] = "YQ="; }),
       pre + "file 1's name_base64 is not base64"},
      {"a name with a NUL", with([](json& d) { d["files"][0]["name"] = std::string("a\0b", 3); }),
       pre + "file 1's name is empty or holds a NUL"},
      {"crawler list gone", with([](json& d) {
         // The rule has to be on for the list to matter; the path is one that cannot be read.
         d["rules"]["no_crawlers"] = true;
         d["rules"]["crawler_list"] = "/nonexistent/crawlers.txt";
       }),
       "names a crawler list that cannot be used: The crawler list \"/nonexistent/crawlers.txt\" cannot be read: "
       "File not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.Write("results.json", c.text);
    // Run with "--save", so a document accepted by mistake would change the settings file and be
    // caught below.
    const CmdResult r = Count({"--save", "--json", "--results", file}, ini);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "tallyvane-count: The results file \"" + file + "\" " + c.why;
    // Only the start is compared, because the message for text that is not JSON goes on with the
    // parser's own words.
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_EQ(ReadFile(ini), before);
  }
  // A folder or a fifo is no file of results, and reading it never hangs.
  ASSERT_EQ(mkfifo((dir.Path() + "fifo").c_str(), 0644), 0);
  for (const char* name : {"", "fifo"}) {
    const CmdResult r = Count({"--save", "--results", dir.Path() + name}, ini);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tallyvane-count: The results file \"" + dir.Path() + name + "\" cannot be read: File access denied.\n");
  }
  EXPECT_EQ(ReadFile(ini), before);
}

TEST(Results, ofHitsDatedBeforeTheFirstDateAreTakenAsTheRunWroteThem) {
  // A run has no latest date before 1899-12-31, although its days hold the
  // hits of such days.
  TempDir dir;
  const std::string early = "1 - - [01/Jan/0001:10:00:00 +0000] \"GET /" + kHit + "/1.1\" 200 5\n" +
                            "1 - - [29/Dec/1899:10:00:00 +0000] \"GET /" + kHit + "/1.1\" 200 5\n";
  // The first log has only the early days and so a null latest date; the second adds a hit in 2025
  // and has a real one. Both documents must be accepted and come out byte for byte the same.
  for (const std::string& log : {early, early + Hit("03") + "\n"}) {
    dir.Write("early.log", log);
    const CmdResult run = Count({"--no-save", "--json", "--folder", dir.Path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string file = dir.Write("results.json", run.out);
    const CmdResult taken = Count({"--no-save", "--json", "--results", file});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, run.out);
  }
  // A latest date that no run gives is refused.
  dir.Write("early.log", early);
  json doc = json::parse(Count({"--no-save", "--json", "--folder", dir.Path()}).out);
  ASSERT_EQ(doc["latest_date"], nullptr);
  // This is truly the last day in "days", yet it is refused, because a run gives a latest date
  // only for days after 1899-12-30.
  doc["latest_date"] = "1899-12-29";
  const std::string file = dir.Write("results.json", doc.dump());
  const CmdResult r = Count({"--no-save", "--results", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tallyvane-count: The results file \"" + file +
                       "\" cannot be used: \"latest_date\" is not null, although no day of \"days\" comes after "
                       "1899-12-30.\n");
}

TEST(Results, withSinceOrUntilHoldOnlyHitsThatARunWithThemCounts) {
  // The document cannot tell which file a day's hits are in: one holding hits
  // outside the range is refused, one counted with it is taken as it is.
  TempDir dir;
  // One hit on each of three days and one whose date cannot be read, which no date range can
  // place.
  dir.Write("a.log", Hit("01") + "\n" + Hit("02") + "\n" + "1 - - [garbled] \"GET /" + kHit + "\" 200 1\n");
  dir.Write("b.log", Hit("03") + "\n");
  const std::string ini = dir.Path() + "T.ini";
  ASSERT_EQ(Count({"--save", "--folder", dir.Path()}, ini).status, 0);
  const std::string before = ReadFile(ini);
  struct Case {
    std::vector<std::string> counted;  // the range the document was counted with
    std::vector<std::string> shown;    // the range it is shown and saved with
    std::string why;                   // empty: taken as the run's own
  };
  // Counted up to 03-02 the document holds days 01 and 02, so showing it from 03-02 fails on day
  // 01; counted from 03-02 it holds 02 and 03, so showing it up to 03-02 fails on day 03. The
  // range shown may be wider than the one counted, as in the last case, since no hit falls outside
  // it.
  const std::vector<Case> cases = {
      {{}, {"--since", "2025-03-01"}, "it holds hits with no date, which '--since' and '--until' leave out"},
      {{"--until", "2025-03-02"}, {"--since", "2025-03-02"}, "it holds hits of 2025-03-01, a day '--since' leaves out"},
      {{"--since", "2025-03-02"}, {"--until", "2025-03-02"}, "it holds hits of 2025-03-03, a day '--until' leaves out"},
      {{"--since", "2025-03-02"}, {"--since", "2025-03-02"}, ""},
      {{"--since", "2025-03-02", "--until", "2025-03-02"}, {"--since", "2025-03-01", "--until", "2025-03-02"}, ""},
  };
  for (const Case& c : cases) {
    // The mask keeps results.json, written into the same folder by an earlier case, out of the
    // count.
    std::vector<std::string> run = {"--no-save", "--json", "--folder", dir.Path(), "--mask", "*.log"};
    run.insert(run.end(), c.counted.begin(), c.counted.end());
    const CmdResult counted = Count(run);
    ASSERT_EQ(counted.status, 0) << counted.err;
    const std::string file = dir.Write("results.json", counted.out);
    std::vector<std::string> shown = {"--save", "--json", "--results", file};
    shown.insert(shown.end(), c.shown.begin(), c.shown.end());
    SCOPED_TRACE(c.shown.front() + " " + c.shown.back());
    if (c.why.empty()) {
      // Run without saving, so the settings file stays equal to "before" for the other cases.
      std::vector<std::string> same = {"--no-save", "--json", "--results", file};
      same.insert(same.end(), c.shown.begin(), c.shown.end());
      const CmdResult taken = Count(same, ini);
      EXPECT_EQ(taken.status, 0) << taken.err;
      // The saved values are dropped first: this run reads a settings file that holds some, and
      // the run that counted was given none.
      EXPECT_EQ(ResultsOf(json::parse(taken.out)), ResultsOf(json::parse(counted.out)));
      continue;
    }
    const CmdResult r = Count(shown, ini);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tallyvane-count: The results file \"" + file + "\" cannot be used: " + c.why + ".\n");
    EXPECT_EQ(ReadFile(ini), before);
  }
}

TEST(Results, keepTheExactBytesOfANameThatIsNotUtf8) {
  TempDir dir;
  dir.Write("b\xfc.log", Hit("01") + "\n");
  const CmdResult run = Count({"--no-save", "--json", "--folder", dir.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string file = dir.Write("results.json", run.out);
  const CmdResult text = Count({"--no-save", "--results", file});
  // Text output carries the raw bytes, so a name rebuilt from the document must match that of a
  // direct run exactly.
  EXPECT_EQ(text.out, Count({"--no-save", "--folder", dir.Path()}).out);
  // The name is right-aligned in 62 columns counted in bytes: 56 spaces and the 6 bytes of the
  // name.
  EXPECT_EQ(text.out.substr(0, 62), std::string(62 - 6, ' ') + "b\xfc.log");
  // No file: the line of a run that found none, with the folder and mask given.
  json empty = json::parse(run.out);
  empty["files"] = json::array();
  empty["total"] = 0;
  empty["days"] = json::array();
  empty["latest_date"] = nullptr;
  const std::string none = dir.Write("none.json", empty.dump());
  // With "--results", the folder and mask are not searched but only fill in the message, which
  // must equal that of a real run that matched nothing.
  const CmdResult shown = Count({"--no-save", "--results", none, "--folder", dir.Path(), "--mask", "*.zz"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "No files matching mask *.zz found in folder " + dir.Path() + "\n");
  EXPECT_EQ(shown.out, Count({"--no-save", "--folder", dir.Path(), "--mask", "*.zz"}).out);
}

}  // namespace
}  // namespace tv
