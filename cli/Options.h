// The command line's options, its usage and help texts, and how the
// arguments are read into them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "counting/CountRun.h"
#include "counting/DayHits.h"
#include "counting/Defaults.h"

namespace tv {

struct CliOptions {
  std::string Folder, Mask = kDefaultMask, Match1 = kDefaultMatch1, Match2 = kDefaultMatch2;
  std::string IniFileName;  // empty: the one beside the executable
  enum class Save { Ask, Yes, No } Answer = Save::Ask;
  unsigned Jobs = 0;           // 0: every core
  bool Json = false;           // one JSON document instead of the result lines
  bool StandardInput = false;  // count standard input as the one log "-"
  // "Count only new lines": unset follows the settings file's "Newonly".
  std::optional<bool> NewOnly;
  bool NewLedger = false;      // start a new ledger where the old one is lost (implies NewOnly)
  std::string LedgerFileName;  // empty: the one named after the settings file
  bool LedgerList = false;     // list what the ledger has counted, and exit
  std::string Forget;          // forget what was counted of this file, and exit
  bool PrintIni = false;       // print the settings file a run would use, and exit
  std::optional<Period> By;    // a table of the hits per period after the result lines
  bool Csv = false;            // the hits per period as CSV instead of the result lines
  // Count only the hits of these days, both included; no undated one then.
  std::optional<DayNumber> Since, Until;
  bool History = false;  // print the saved history without counting, and exit
  std::string Report;    // also write the run's report page to this file
  // The hit rules given as options; each one given replaces that rule of the
  // settings file (RuleTextsFor). The status list and the exclude texts are
  // checked as they are read.
  std::optional<std::string> Status;                 // --status
  std::optional<std::vector<std::string>> Excludes;  // every --exclude, in order
  bool NoCrawlers = false;                           // --no-crawlers
  std::optional<std::string> CrawlerList;            // --crawler-list
  bool OnceADay = false;                             // --once-a-day
  bool RulesOff = false;                             // --rules-off: not the settings file's rules
  // --file: the files to count, folder + each name, in this order; no listing.
  std::vector<std::string> Files;
  // --piece START:END (End unset for START:): only the lines that start in
  // those bytes of the one --file.
  std::optional<ByteRange> Piece;
  bool List = false;    // --list: print the files a run would count, and exit
  std::string Results;  // --results: take a run's results from this file instead of counting
  bool AnyRuleOption() const { return Status || Excludes || NoCrawlers || CrawlerList || OnceADay || RulesOff; }
};

// The arguments read: what to do, with the options or the one-line problem.
struct ParsedArgs {
  enum class Action { Count, Help, Version, Usage } What = Action::Count;
  CliOptions Options;
  std::string Problem;  // Action::Usage: what is wrong, without the program's name
};

// Reads argv as getopt_long does (long options shortened to a unique prefix,
// a value as the next argument or after "="); --help and --version end the
// reading where they stand. `folder`: the default folder text.
ParsedArgs ParseArgs(int argc, char** argv, const std::string& folder);

// "START:END" or "START:" of --piece, in bytes, START not past END; nullopt
// for anything else.
std::optional<ByteRange> ParseByteRange(const std::string& text);

// "--jobs" takes a whole number from 1 to 1024; nullopt for anything else.
std::optional<unsigned> ParseJobs(const std::string& text);

extern const char* const kUsageText;
extern const char* const kHelpText;

}  // namespace tv
