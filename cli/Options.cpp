/*
 * Turns the command line into a ParsedArgs, and holds the usage and help texts. ParseArgs walks
 * the arguments once with getopt_long, stores each value in CliOptions and checks on the spot
 * those that have a syntax of their own. Options that exclude each other are compared only after
 * the scan, when all of them are known. The first problem found ends the work with the Usage
 * action and a message, worded from the same option table that the scan uses. getopt_long keeps
 * its position in global variables, so two threads must not parse at the same time.
 */
#include "cli/Options.h"

#include <getopt.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "counting/HitRules.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

// Nothing ties this text to kOptions: an option added to the table has to be written here and in
// kHelpText by hand. The separate forms mirror the combinations that ParseArgs accepts or refuses,
// so a change to those checks belongs here too.
const char* const kUsageText =
    "Usage: tallyvane-count [--folder TEXT] [--mask TEXT] [--match1 TEXT] [--match2 TEXT]\n"
    "                       [--ini FILE] [--save | --no-save] [--jobs N] [--json] [--stdin]\n"
    "                       [--new-only | --all | --new-ledger] [--ledger FILE]\n"
    "                       [--by day|month|year] [--csv] [--since DAY] [--until DAY]\n"
    "                       [--report FILE.html] [--status LIST] [--exclude TEXT]...\n"
    "                       [--no-crawlers] [--crawler-list FILE] [--once-a-day] [--rules-off]\n"
    "                       [--file NAME]... [--piece START:END]\n"
    "       tallyvane-count [--folder TEXT] [--mask TEXT | --file NAME...] --list [--json]\n"
    "       tallyvane-count --results FILE [--folder TEXT] [--mask TEXT] [--match1 TEXT]\n"
    "                       [--match2 TEXT] [--ini FILE] [--ledger FILE] [--save | --no-save]\n"
    "                       [--json | --csv] [--by day|month|year] [--since DAY] [--until DAY]\n"
    "                       [--report FILE.html]\n"
    "       tallyvane-count [--ini FILE] [--ledger FILE] --history [--by day|month|year]\n"
    "                       [--since DAY] [--until DAY] [--json | --csv]\n"
    "       tallyvane-count [--ini FILE] [--ledger FILE] --ledger-list | --forget FILE\n"
    "       tallyvane-count [--ini FILE] --print-ini\n"
    "       tallyvane-count --help | -h | --version\n";

// The limits and exclusions described here are enforced in ParseArgs and its helpers, and the
// escapes under --ledger-list describe EscapedPath, so text and code have to change together.
// Backslashes are doubled for the C++ literal: four in the source print as two.
const char* const kHelpText =
    "Counts, per file, the lines that hold both match texts (ASCII case-insensitive)\n"
    "in the files of a folder whose names match a mask, and the latest Common Log\n"
    "Format date among those lines.\n"
    "\n"
    "  --folder TEXT   folder to search, with its trailing \"/\" (default: the\n"
    "                  working folder followed by \"/\"); the mask is appended as is\n"
    "  --mask TEXT     file mask with * and ?, ASCII case-insensitive (default:\n"
    "                  *.log); a mask holding \"[\" lists only names that hold its\n"
    "                  bracket text literally, which in practice is none\n"
    "  --match1 TEXT   first match text (default: vadevid.exe/ HTTP)\n"
    "  --match2 TEXT   second match text, may be empty (default: empty)\n"
    "  --ini FILE      settings file with the saved count and date, created on\n"
    "                  first use (default: Tallyvane.ini beside this program when\n"
    "                  one lies there or it runs from its build tree, else\n"
    "                  $XDG_CONFIG_HOME/tallyvane/Tallyvane.ini, by default under\n"
    "                  ~/.config/)\n"
    "  --save          after a run with hits, add them to the saved count and move\n"
    "                  the saved date forward to the latest date found\n"
    "  --no-save       never change the saved values: neither the settings file\n"
    "                  nor the ledger is written, nor created\n"
    "                  With neither, the question \"Save new values?\" is asked when\n"
    "                  standard input and standard error are both terminals and\n"
    "                  --stdin is not given; otherwise nothing is saved.\n"
    "  --json          write the results as one JSON document on one line instead\n"
    "                  of the result lines: files (name, hits), total, latest_date\n"
    "                  (YYYY-MM-DD or null), days ([{date, hits}], oldest first,\n"
    "                  only days with hits), undated, rules, left_out,\n"
    "                  saved_before, saved, saved_after\n"
    "  --by PERIOD     after the result lines, a table of the hits per day, month or\n"
    "                  year (YYYY-MM-DD, YYYY-MM, YYYY), oldest first, only periods\n"
    "                  with hits, and the undated ones; the day of a hit is the day\n"
    "                  its stamp names, with no time zone applied\n"
    "  --csv           write that table as CSV rows (period,hits) instead of the\n"
    "                  result lines (by day unless --by says otherwise)\n"
    "  --since DAY     count only hits on or after DAY (YYYY-MM-DD)\n"
    "  --until DAY     count only hits on or before DAY (YYYY-MM-DD); with either,\n"
    "                  a hit with no date is not counted, and the files, total,\n"
    "                  latest date and save follow from the hits in range\n"
    "  --report FILE   also write the run's report page, one HTML file with no\n"
    "                  link outside it: the files, the total, the latest date, the\n"
    "                  hit rules and what they left out, and charts of the hits per\n"
    "                  day and per month\n"
    "  --status LIST   count only hits with a status in LIST: statuses, ranges and\n"
    "                  classes, such as 200,206 or 200-299 or 2xx; a hit whose\n"
    "                  status cannot be read is left out as unreadable\n"
    "  --exclude TEXT  leave out hit lines holding TEXT (ASCII case-insensitive,\n"
    "                  blanks around it ignored); may be given more than once\n"
    "  --no-crawlers   leave out hits whose user agent holds a signature of the\n"
    "                  crawler list\n"
    "  --crawler-list FILE\n"
    "                  the crawler list to use with --no-crawlers, one signature\n"
    "                  a line (default: the one installed with the program)\n"
    "  --once-a-day    count a visitor (client and user agent) at most once a day,\n"
    "                  across saved runs too\n"
    "  --rules-off     count without the settings file's hit rules (the window's\n"
    "                  \"Rules...\"), only with the options above; without it each\n"
    "                  of them replaces only its own rule of the settings file\n"
    "  --history       print the saved history (the hits per day of the saves, and\n"
    "                  the changes made by hand) without counting, and exit; with\n"
    "                  --by, --since, --until, --json or --csv as for a run\n"
    "  --stdin         count standard input as one log named \"-\"; the folder and\n"
    "                  the mask are not used\n"
    "  --file NAME     count the file folder + NAME, shown as NAME, instead of the\n"
    "                  folder's files that match the mask; may be given more than\n"
    "                  once, the files then counted in that order\n"
    "  --piece START:END\n"
    "                  with one --file, count only the lines that start in its\n"
    "                  bytes START to END - 1 (a line starts at byte 0 or after a\n"
    "                  line feed); START: runs to the end of the file; with --json\n"
    "                  the document adds ends_file, whether a byte 26 in those\n"
    "                  lines ends the file; a file's pieces, added up in order to\n"
    "                  the first that ends it, count as the whole file does\n"
    "  --list          print the files a run would count, and exit: name, size and\n"
    "                  format (plain, gzip, zstd, xz or bzip2; - when the file\n"
    "                  cannot be opened), a line each with tabs between, the name\n"
    "                  escaped as for --ledger-list; with --json one document:\n"
    "                  files ([{name, size, format}], null when not opened)\n"
    "  --results FILE  show and save the results of a run made elsewhere instead of\n"
    "                  counting: FILE holds them as --json writes them (files,\n"
    "                  total, latest_date, days, undated, rules, left_out; other\n"
    "                  members are not read); the folder and the mask are shown\n"
    "                  only when it holds no file; a count made on a cluster ends\n"
    "                  with this step\n"
    "  --jobs N        read N files (or pieces of a large file) at the same time;\n"
    "                  1 reads one file after the other (default: every core)\n"
    "  --new-only      count only lines not counted before: the ledger beside the\n"
    "                  settings file keeps, per file content, how far it was counted,\n"
    "                  across appends, rotation, compression and copies\n"
    "  --all           count every line (default, unless the window's \"Count only\n"
    "                  new lines\" is on in the settings file)\n"
    "  --new-ledger    as --new-only, with a new ledger where the old one is lost\n"
    "                  (missing or empty although the settings file shows saves\n"
    "                  made with it): every file counts whole once more; refused\n"
    "                  while the ledger holds what was counted\n"
    "  --ledger FILE   the ledger (default: the settings file's name with .ini\n"
    "                  replaced by .ledger, or with -ledger added when it does not\n"
    "                  end in .ini); it belongs to the settings file that made it,\n"
    "                  and another settings file's ledger is refused\n"
    "  --ledger-list   print what the ledger has counted: last path, bytes, hits,\n"
    "                  latest date, a line each with tabs between, and exit; in the\n"
    "                  path a backslash shows as \\\\, a tab as \\t, a line feed as\n"
    "                  \\n, a carriage return as \\r and any other byte below 0x20\n"
    "                  or 0x7f as \\xHH\n"
    "  --forget FILE   forget what was counted of FILE, so that the next new-only\n"
    "                  run counts it whole, and exit\n"
    "  --print-ini     print the settings file a run would use, and exit\n"
    "  -h, --help      show this text\n"
    "  --version       show the version\n"
    "Each value may follow its option as the next argument or after \"=\"; a long\n"
    "option may be shortened to any prefix that names only it.\n"
    "\n"
    "On a terminal, control characters in names and messages show as \"?\"; to a\n"
    "file or pipe, every byte goes out as it is.\n"
    "\n"
    "Exit status: 0 when the run completed, 1 when it failed, 2 on bad usage, 130\n"
    "when stopped by Ctrl-C (nothing is saved then). A run fails when its results\n"
    "cannot all be written to standard output (checked before the question, so\n"
    "nothing is saved then) and when the settings file cannot be written.\n";

namespace {

// The values getopt_long returns for each option and leaves in optopt when it refuses one. 'h'
// serves both -h and --help, so they share one case. The others count up from 256, kOptMask being
// 257, which also keeps them clear of ':' and '?', the scan's own error results. Their order
// carries no meaning.
enum OptionId : int {
  kOptHelp = 'h',
  kOptFolder = 256,  // past every character, so that optopt tells them apart
  kOptMask,
  kOptMatch1,
  kOptMatch2,
  kOptIni,
  kOptJobs,
  kOptLedger,
  kOptForget,
  kOptNewOnly,
  kOptNewLedger,
  kOptAll,
  kOptLedgerList,
  kOptSave,
  kOptNoSave,
  kOptJson,
  kOptStdin,
  kOptPrintIni,
  kOptVersion,
  kOptBy,
  kOptCsv,
  kOptSince,
  kOptUntil,
  kOptHistory,
  kOptReport,
  kOptStatus,
  kOptExclude,
  kOptNoCrawlers,
  kOptCrawlerList,
  kOptOnceADay,
  kOptRulesOff,
  kOptFile,
  kOptPiece,
  kOptList,
  kOptResults,
};

// clang-format off
const option kOptions[] = {
    {"folder",    required_argument, nullptr, kOptFolder},
    {"mask",      required_argument, nullptr, kOptMask},
    {"match1",    required_argument, nullptr, kOptMatch1},
    {"match2",    required_argument, nullptr, kOptMatch2},
    {"ini",       required_argument, nullptr, kOptIni},
    {"jobs",      required_argument, nullptr, kOptJobs},
    {"ledger",    required_argument, nullptr, kOptLedger},
    {"forget",    required_argument, nullptr, kOptForget},
    {"new-only",  no_argument,       nullptr, kOptNewOnly},
    {"new-ledger", no_argument,      nullptr, kOptNewLedger},
    {"all",       no_argument,       nullptr, kOptAll},
    {"ledger-list", no_argument,     nullptr, kOptLedgerList},
    {"save",      no_argument,       nullptr, kOptSave},
    {"no-save",   no_argument,       nullptr, kOptNoSave},
    {"json",      no_argument,       nullptr, kOptJson},
    {"stdin",     no_argument,       nullptr, kOptStdin},
    {"print-ini", no_argument,       nullptr, kOptPrintIni},
    {"by",        required_argument, nullptr, kOptBy},
    {"csv",       no_argument,       nullptr, kOptCsv},
    {"since",     required_argument, nullptr, kOptSince},
    {"until",     required_argument, nullptr, kOptUntil},
    {"history",   no_argument,       nullptr, kOptHistory},
    {"report",    required_argument, nullptr, kOptReport},
    {"status",    required_argument, nullptr, kOptStatus},
    {"exclude",   required_argument, nullptr, kOptExclude},
    {"no-crawlers", no_argument,     nullptr, kOptNoCrawlers},
    {"crawler-list", required_argument, nullptr, kOptCrawlerList},
    {"once-a-day", no_argument,      nullptr, kOptOnceADay},
    {"rules-off", no_argument,       nullptr, kOptRulesOff},
    {"file",      required_argument, nullptr, kOptFile},
    {"piece",     required_argument, nullptr, kOptPiece},
    {"list",      no_argument,       nullptr, kOptList},
    {"results",   required_argument, nullptr, kOptResults},
    {"help",      no_argument,       nullptr, kOptHelp},
    {"version",   no_argument,       nullptr, kOptVersion},
    {nullptr,     0,                 nullptr, 0},
};
// clang-format on

std::string OptionName(int id) {
  // The table ends with an entry whose name is null, which stops the search. 'h' is found as
  // --help, so messages name the long form; an id that is not in the table is taken as a short
  // option's character.
  for (const option* o = kOptions; o->name; ++o)
    if (o->val == id) return std::string("--") + o->name;
  return std::string("-") + char(id);
}

// What getopt_long refused, in words: it reports only which option it was.
std::string UsageProblem(int result, int id, const char* given) {
  // getopt_long returns ':' for a missing value only because the option string in ParseArgs starts
  // with a colon; without it this case would come as '?' and get the wrong words below.
  if (result == ':') return "option '" + OptionName(id) + "' needs a value";
  // A known option that is refused but does not lack a value was given one it does not take, such
  // as --json=1. 'h' is tested by itself because it lies below kOptFolder, as in --help=1.
  if (id >= kOptFolder || id == kOptHelp) return "option '" + OptionName(id) + "' takes no value";
  // For an unknown short option optopt holds its character. It is 0 for a long option that is
  // unknown or ambiguous, and then only the argument itself tells what was typed.
  if (id != 0) return std::string("unknown option '-") + char(id) + "'";
  std::string text = given;
  // The value after "=" is cut off, so that --sav=x is compared and reported as --sav.
  text = text.substr(0, text.find('='));
  // getopt_long does not say which names an abbreviation could mean, so they are looked up again
  // here. For --no the list becomes "--no-save, --no-crawlers", in table order. The length test
  // keeps a bare "--", left over from an argument such as --=x, from matching every option.
  std::string matches;
  for (const option* o = kOptions; o->name; ++o)
    if (text.size() > 2 && (std::string("--") + o->name).rfind(text, 0) == 0)
      matches += (matches.empty() ? "" : ", ") + std::string("--") + o->name;
  // A comma stands only between two matches, as no option name holds one, so finding it means that
  // at least two names fit.
  if (matches.find(',') != std::string::npos) return "option '" + text + "' is ambiguous (" + matches + ")";
  return "unknown option '" + text + "'";
}

// A rule's message inside a usage line, which goes on after it.
std::string WithoutFullStop(std::string message) {
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

}  // namespace

// Reads START:END or START: into a half-open range, and gives an empty optional for text it cannot
// take. "100:250" covers bytes 100 to 249, and "100:" leaves End unset, which means up to the end
// of the file.
std::optional<ByteRange> ParseByteRange(const std::string& text) {
  // The split is at the first colon. A second one lands in the end's text and fails the digit
  // check, so "1:2:3" is refused.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return {};
  // Digits only, at most 19 of them: any such number fits in 63 bits.
  auto number = [](const std::string& digits) -> std::optional<uint64_t> {
    // strtoull by itself would skip leading blanks, accept a sign and stop quietly at the first
    // odd character, so the text is checked before it is converted.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
    return std::strtoull(digits.c_str(), nullptr, 10);
  };
  // The start cannot be left out: ":100" gives an empty text here and is refused, so a piece from
  // the beginning is written "0:100".
  const std::optional<uint64_t> start = number(text.substr(0, colon));
  if (!start) return {};
  ByteRange range;
  range.Start = *start;
  if (colon + 1 < text.size()) {
    range.End = number(text.substr(colon + 1));
    // An end equal to the start is accepted and gives an empty range: "5:5" holds no byte. Only an
    // end before the start, as in "9:5", is refused.
    if (!range.End || *range.End < range.Start) return {};
  }
  return range;
}

// Accepts 1 to 1024 in at most four digits. The length limit comes before the conversion, so
// strtoul cannot overflow. "0008" gives 8, while "0", "1025", "00008" and "+4" are refused.
std::optional<unsigned> ParseJobs(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  if (n < 1 || n > 1024) return {};
  return unsigned(n);
}

// The folder passed in is the default that --folder replaces. getopt_long may reorder argv while
// it scans, moving arguments that are not options to the end, so a caller should not count on the
// old order afterwards.
ParsedArgs ParseArgs(int argc, char** argv, const std::string& folder) {
  ParsedArgs parsed;
  CliOptions& options = parsed.Options;
  options.Folder = folder;
  // Returns a copy of parsed with the Usage action and the message set. The options read up to
  // then stay in it, so they are an incomplete set and not one to run with.
  auto usageError = [&](const std::string& why) {
    parsed.What = ParsedArgs::Action::Usage;
    parsed.Problem = why;
    return parsed;
  };
  // Records that --mask was given whatever its value, even an empty one, which options.Mask alone
  // cannot show. The check of --file below needs it.
  bool maskGiven = false;
  // With glibc, 0 also resets the hidden state, such as the place inside a group of short options;
  // setting it to 1 would only move the index back.
  optind = 0;  // a fresh scan, also when called more than once
  opterr = 0;  // the one-line messages are ours
  // The leading colon makes a missing value come back as ':' instead of '?', and UsageProblem
  // relies on that. -h is the only short option. The loop ends at -1, when no options are left.
  for (int id; (id = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (id) {
      // Help and version end the scan at once, so nothing after them is looked at: --help --bad
      // shows the help, while --bad --help is bad usage.
      case kOptHelp: parsed.What = ParsedArgs::Action::Help; return parsed;
      case kOptVersion: parsed.What = ParsedArgs::Action::Version; return parsed;
      // Only noted here and not returned at once, so the arguments that follow and the checks
      // after the loop still apply.
      case kOptPrintIni: options.PrintIni = true; break;
      // The last of the two counts, so an alias can be overridden.
      case kOptSave: options.Answer = CliOptions::Save::Yes; break;
      case kOptNoSave: options.Answer = CliOptions::Save::No; break;
      case kOptJson: options.Json = true; break;
      case kOptStdin: options.StandardInput = true; break;
      case kOptFolder: options.Folder = optarg; break;
      case kOptMask:
        options.Mask = optarg;
        maskGiven = true;
        break;
      case kOptMatch1: options.Match1 = optarg; break;
      case kOptMatch2: options.Match2 = optarg; break;
      case kOptIni:
        // An empty value, as from --ini= or an unset shell variable in quotes, is refused instead
        // of being taken for a file name.
        if (*optarg == '\0') return usageError("option '--ini' needs a file name");
        options.IniFileName = optarg;
        break;
      case kOptLedger:
        if (*optarg == '\0') return usageError("option '--ledger' needs a file name");
        options.LedgerFileName = optarg;
        break;
      case kOptForget:
        // An empty Forget means that the option was not given, in the checks below too, so an
        // empty value let through would silently drop the command. The same holds for --report and
        // --results.
        if (*optarg == '\0') return usageError("option '--forget' needs a file name");
        options.Forget = optarg;
        break;
      // The last of the two counts, as for --save and --no-save.
      case kOptNewOnly: options.NewOnly = true; break;
      // Sets NewOnly as well, so the later checks may read *options.NewOnly whenever NewLedger is
      // set. Taking that assignment away would leave them reading an empty optional.
      case kOptNewLedger:
        options.NewLedger = true;
        options.NewOnly = true;
        break;
      // NewOnly has three states: unset when neither option was given, which leaves the choice to
      // the settings file, and true or false when the command line decides.
      case kOptAll: options.NewOnly = false; break;
      case kOptLedgerList: options.LedgerList = true; break;
      case kOptBy:
        // The result is stored before it is tested; a word that is no period leaves By empty, and
        // the parse ends there.
        options.By = ParsePeriod(optarg);
        if (!options.By) return usageError("option '--by' needs day, month or year");
        break;
      case kOptCsv: options.Csv = true; break;
      // Both limits share the parsing, and id then picks the field and the name in the message. A
      // repeated option replaces the earlier day.
      case kOptSince:
      case kOptUntil: {
        const std::optional<DayNumber> day = ParseIsoDay(optarg);
        if (!day)
          return usageError("option '" + OptionName(id) + "' needs a day written YYYY-MM-DD, not '" + optarg + "'");
        (id == kOptSince ? options.Since : options.Until) = *day;
        break;
      }
      case kOptHistory: options.History = true; break;
      case kOptReport:
        if (*optarg == '\0') return usageError("option '--report' needs a file name");
        options.Report = optarg;
        break;
      // The values are checked here, so that a mistyped one is bad usage; a
      // bad entry of the settings file is found only when the run needs it.
      case kOptStatus:
        if (TrimBlanks(optarg).empty())
          return usageError("option '--status' needs a status list such as 200,206 or 200-299 or 2xx");
        // Called only for the exception it throws on a bad list; the parsed result is dropped and
        // the text is kept as it was typed.
        try {
          ParseStatusList(optarg);
        } catch (const RuleError& e) {
          return usageError("option '--status': " + WithoutFullStop(e.Message()));
        }
        options.Status = optarg;
        break;
      // The same trial call as for --status: the text is checked here but stored as given.
      case kOptExclude: try { MakeExcludeText(optarg);
        } catch (const RuleError& e) {
          return usageError("option '--exclude': " + WithoutFullStop(e.Message()));
        }
        // The list is created by the first --exclude, so an empty optional still means that the
        // option was never used. Unlike --status, where the last one counts, each further
        // --exclude adds a text.
        if (!options.Excludes) options.Excludes.emplace();
        options.Excludes->push_back(optarg);
        break;
      case kOptNoCrawlers: options.NoCrawlers = true; break;
      case kOptCrawlerList:
        if (*optarg == '\0') return usageError("option '--crawler-list' needs a file name");
        options.CrawlerList = optarg;
        break;
      case kOptOnceADay: options.OnceADay = true; break;
      case kOptRulesOff: options.RulesOff = true; break;
      case kOptFile:
        if (*optarg == '\0') return usageError("option '--file' needs a file name");
        // Names are added in the order given, repeats included, so --file a --file a makes two
        // entries.
        options.Files.emplace_back(optarg);
        break;
      case kOptPiece:
        // A second --piece replaces the first. Whether there is one --file to go with it can only
        // be told after the scan, as the two may come in either order.
        options.Piece = ParseByteRange(optarg);
        if (!options.Piece)
          return usageError(std::string("option '--piece' needs START:END or START: in bytes, START not past END, "
                                        "not '") +
                            optarg + "'");
        break;
      case kOptList: options.List = true; break;
      case kOptResults:
        if (*optarg == '\0') return usageError("option '--results' needs a file name");
        options.Results = optarg;
        break;
      case kOptJobs: {
        const std::optional<unsigned> jobs = ParseJobs(optarg);
        if (!jobs) return usageError("option '--jobs' needs a number from 1 to 1024");
        options.Jobs = *jobs;
        break;
      }
      // Reached for the results ':' and '?'. UsageProblem reads the argument text only for a long
      // option, and for that getopt_long has already moved optind past it, so the refused one is
      // at optind - 1.
      default: return usageError(UsageProblem(id, optopt, argv[optind - 1]));
    }
  }
  // The program takes no plain arguments. After the scan optind stands at the first one left over,
  // including what follows a bare "--", so a mask that the shell expanded into several names is
  // caught here.
  if (optind < argc) return usageError(std::string("unexpected argument '") + argv[optind] + "'");
  // True for --new-ledger followed by --all, which sets NewOnly back to false. In the other order
  // --new-ledger comes last and NewOnly is true again.
  if (options.NewLedger && !*options.NewOnly)
    return usageError("option '--new-ledger' counts only new lines and cannot go with '--all'");
  // The message names only the first conflict, in the order of the conditional below. An option
  // added to this test needs its own branch there, or it would be reported as --stdin.
  if (options.NewLedger && (options.LedgerList || !options.Forget.empty() || options.StandardInput))
    return usageError(std::string("option '--new-ledger' cannot go with '") +
                      (options.LedgerList        ? "--ledger-list"
                       : !options.Forget.empty() ? "--forget"
                                                 : "--stdin") +
                      "'");
  // Each of the two replaces the result lines with its own format, and both would go to the same
  // output.
  if (options.Json && options.Csv) return usageError("options '--json' and '--csv' cannot go together");
  // The first option of `others` given with `option`, which cannot go with any of them.
  const auto refused = [&](const char* option, std::initializer_list<std::pair<bool, const char*>> others) {
    // The pairs are tried in the order listed, so with several conflicts the earliest in the list
    // is named.
    for (const auto& [given, name] : others)
      if (given)
        return std::optional<ParsedArgs>(
            usageError(std::string("option '") + option + "' cannot go with '" + name + "'"));
    // An empty optional means no conflict; the callers test for it and return the filled one as
    // their own result.
    return std::optional<ParsedArgs>();
  };
  // False both for --all and when nothing was said, so an explicit --all passes the checks of
  // --results and --piece.
  const bool newOnly = options.NewOnly.value_or(false);
  // Results made elsewhere were counted already, so options that choose the input or the hit rules
  // have nothing to act on. --folder, --mask and the match texts stay allowed, as do --since,
  // --until, --report and the save options.
  if (!options.Results.empty()) {
    if (auto p = refused("--results", {{options.StandardInput, "--stdin"},
                                       {!options.Files.empty(), "--file"},
                                       {options.Piece.has_value(), "--piece"},
                                       {options.List, "--list"},
                                       {options.History, "--history"},
                                       {options.LedgerList, "--ledger-list"},
                                       {!options.Forget.empty(), "--forget"},
                                       {options.NewLedger, "--new-ledger"},
                                       {newOnly, "--new-only"},
                                       {options.Status.has_value(), "--status"},
                                       {options.Excludes.has_value(), "--exclude"},
                                       {options.NoCrawlers, "--no-crawlers"},
                                       {options.CrawlerList.has_value(), "--crawler-list"},
                                       {options.OnceADay, "--once-a-day"},
                                       {options.RulesOff, "--rules-off"}}))
      return *p;
  }
  // Named files take the place of the mask, so the two exclude each other; --folder stays allowed
  // because the names are opened in it.
  if (!options.Files.empty()) {
    if (auto p = refused("--file", {{maskGiven, "--mask"},
                                    {options.StandardInput, "--stdin"},
                                    {options.History, "--history"},
                                    {options.LedgerList, "--ledger-list"},
                                    {!options.Forget.empty(), "--forget"}}))
      return *p;
  }
  if (options.Piece) {
    // Byte positions mean something in one file only. The entries are counted, not the different
    // names, so the same file given twice is refused too.
    if (options.Files.size() != 1) return usageError("option '--piece' needs exactly one '--file'");
    // A piece is no file content a ledger could learn.
    if (auto p = refused("--piece",
                         {{options.NewLedger, "--new-ledger"}, {newOnly, "--new-only"}, {options.List, "--list"}}))
      return *p;
  }
  // --piece is missing from this list because the block above has already refused it together with
  // --list. --file and --json may both go with --list.
  if (options.List) {
    if (auto p = refused("--list", {{options.StandardInput, "--stdin"},
                                    {options.History, "--history"},
                                    {options.LedgerList, "--ledger-list"},
                                    {!options.Forget.empty(), "--forget"}}))
      return *p;
  }
  // The same day for both is valid and selects just that day, as both limits are inclusive.
  if (options.Since && options.Until && *options.Since > *options.Until)
    return usageError("option '--since' names a day after the one of '--until'");
  // The test and the conditional below must cover the same options, since what no branch names is
  // reported as --rules-off. NewOnly is tested for being set, not for its value, so --all is
  // refused as well. NewLedger is asked before it because --new-ledger sets both, and would
  // otherwise be reported as --new-only.
  if (options.History && (options.LedgerList || !options.Forget.empty() || options.StandardInput ||
                          !options.Report.empty() || options.NewOnly || options.AnyRuleOption()))
    return usageError(std::string("option '--history' cannot go with '") +
                      (options.LedgerList        ? "--ledger-list"
                       : !options.Forget.empty() ? "--forget"
                       : options.StandardInput   ? "--stdin"
                       : !options.Report.empty() ? "--report"
                       : options.NewLedger       ? "--new-ledger"
                       : options.NewOnly         ? (*options.NewOnly ? "--new-only" : "--all")
                       : options.Status          ? "--status"
                       : options.Excludes        ? "--exclude"
                       : options.NoCrawlers      ? "--no-crawlers"
                       : options.CrawlerList     ? "--crawler-list"
                       : options.OnceADay        ? "--once-a-day"
                                                 : "--rules-off") +
                      "'");
  // What still has its initial value here, as only help, version and usage errors set it. Commands
  // such as --list, --history or --print-ini show only as fields of Options, and the caller has to
  // look for them there.
  return parsed;
}

}  // namespace tv
