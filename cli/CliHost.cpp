#include "cli/CliHost.h"

#include <getopt.h>

#include <cinttypes>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/CliRunControl.h"
#include "cli/LedgerCommands.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Version.h"
#include "state/Ledger.h"
#include "state/Settings.h"

namespace tv {

CliHost::CliHost(CliOptions options, std::FILE* out, std::FILE* err, bool statusOnErr)
    : options_(std::move(options)), out_(out), err_(err), statusOnErr_(statusOnErr) {}

void CliHost::ClearStatus() {
  if (!statusShown_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  statusShown_ = false;
}

void CliHost::AddResultLine(const std::string& line) {
  ClearStatus();
  if (!options_.Json) results_.WriteLine(line);
}

void CliHost::FileCounted(const std::string& name, int64_t hits) { files_.push_back({name, hits}); }

void CliHost::TotalCounted(int64_t totalHits, DateValue highDate) {
  totalHits_ = totalHits;
  highDate_ = highDate;
}

void CliHost::ShowStatus(const std::string& text) {
  statusText_ = text;
  DrawStatus(false);
}

void CliHost::ShowProgress(const RunProgress& progress) {
  progress_ = progress;
  DrawStatus(false);
}

void CliHost::DrawStatus(bool now) {
  if (!statusOnErr_) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && statusShown_ && t - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = t;
  const std::string text = StatusWithPercent(statusText_, progress_);
  std::fflush(out_);
  std::fputs("\r", err_);
  status_.Write(text);
  std::fputs("\x1b[K", err_);
  std::fflush(err_);
  statusShown_ = true;
}

bool CliHost::Confirm(const std::string& question) {
  ClearStatus();
  if (options_.Json) WriteJsonHead();
  // Results that did not all reach standard output end the run here, before
  // the question: a job that retries must not find its hits already saved.
  CheckResultsWritten();
  return confirm_ ? confirm_(question) : false;
}

void CliHost::SaveRunResult(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted) {
  // Ctrl-C during the question stops the run: nothing is saved.
  if (!save_ || (stopFlag_ && stopFlag_->load())) return;
  const SavedValues written = save_(highDate, totalHits, counted);
  savedDate_ = written.Date;
  savedCount_ = written.Count;
  saved_ = true;
}

namespace {

// A JSON string of printable ASCII only: every control character and every
// character past ASCII (DEL included) as a \u escape, so that the document
// reads the same in any character set and nothing in it acts on a terminal.
// Bytes that are not UTF-8 become U+FFFD; `exact` then says the string is not
// the text itself.
std::string JsonString(const std::string& text, bool* exact = nullptr) {
  using nlohmann::json;
  if (exact) *exact = true;
  try {
    return json(text).dump(-1, ' ', true, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    if (exact) *exact = false;
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// Standard base64 with padding, the exact bytes of a name that is not UTF-8
// (`base64 -d` takes it back); a dozen lines, so no library for it.
std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string IsoDateJson(DateValue date) {
  static const DateFormat iso = DateFormatFromLocalePattern("%Y-%m-%d");
  std::string text = FormatDate(iso, date);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

std::string SavedJson(DateValue date, int64_t count) {
  return "{\"date\":" + IsoDateJson(date) + FormatText(",\"count\":%" PRId64 "}", count);
}

}  // namespace

void CliHost::WriteJsonHead() {
  if (jsonHeadWritten_) return;
  jsonHeadWritten_ = true;
  beforeDate_ = savedDate_;
  beforeCount_ = savedCount_;
  std::string head = "{\"files\":[";
  for (size_t i = 0; i < files_.size(); ++i) {
    bool exact = true;
    head += i ? ",{\"name\":" : "{\"name\":";
    head += JsonString(files_[i].name, &exact);
    if (!exact) head += ",\"name_base64\":\"" + Base64(files_[i].name) + "\"";
    head += FormatText(",\"hits\":%" PRId64 "}", files_[i].hits);
  }
  head += FormatText("],\"total\":%" PRId64 ",\"latest_date\":", totalHits_);
  head += highDate_ > 0 ? IsoDateJson(highDate_) : std::string("null");
  head += ",\"saved_before\":" + SavedJson(beforeDate_, beforeCount_) + ",";
  results_.WriteAsIs(head);
}

void CliHost::FinishJson(const std::string* error) {
  ClearStatus();  // the document may share the terminal with the status line
  if (!jsonHeadWritten_ && error) return;
  WriteJsonHead();
  std::string tail = saved_ ? "\"saved\":true" : "\"saved\":false";
  tail += ",\"saved_after\":" + (saved_ ? SavedJson(savedDate_, savedCount_) : SavedJson(beforeDate_, beforeCount_));
  if (error) tail += ",\"error\":" + JsonString(*error);
  tail += "}\n";
  results_.WriteAsIs(tail);
  std::fflush(out_);
}

namespace {

constexpr const char* kUsage =
    "Usage: tallyvane-count [--folder TEXT] [--mask TEXT] [--match1 TEXT] [--match2 TEXT]\n"
    "                       [--ini FILE] [--save | --no-save] [--jobs N] [--json] [--stdin]\n"
    "                       [--new-only | --all] [--ledger FILE]\n"
    "       tallyvane-count [--ini FILE] [--ledger FILE] --ledger-list | --forget FILE\n"
    "       tallyvane-count [--ini FILE] --print-ini\n"
    "       tallyvane-count --help | -h | --version\n";

constexpr const char* kHelp =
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
    "  --no-save       never change the saved values\n"
    "                  With neither, the question \"Save new values?\" is asked when\n"
    "                  standard input and standard error are both terminals and\n"
    "                  --stdin is not given; otherwise nothing is saved.\n"
    "  --json          write the results as one JSON document on one line instead\n"
    "                  of the result lines: files (name, hits), total, latest_date\n"
    "                  (YYYY-MM-DD or null), saved_before, saved, saved_after\n"
    "  --stdin         count standard input as one log named \"-\"; the folder and\n"
    "                  the mask are not used\n"
    "  --jobs N        read N files (or pieces of a large file) at the same time;\n"
    "                  1 reads one file after the other (default: every core)\n"
    "  --new-only      count only lines not counted before: the ledger beside the\n"
    "                  settings file keeps, per file content, how far it was counted,\n"
    "                  across appends, rotation, compression and copies\n"
    "  --all           count every line (default, unless the window's \"Count only\n"
    "                  new lines\" is on in the settings file)\n"
    "  --ledger FILE   the ledger (default: the settings file's name with .ledger)\n"
    "  --ledger-list   print what the ledger has counted: last path, bytes, hits,\n"
    "                  latest date, a line each with tabs between, and exit\n"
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
  kOptAll,
  kOptLedgerList,
  kOptSave,
  kOptNoSave,
  kOptJson,
  kOptStdin,
  kOptPrintIni,
  kOptVersion,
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
    {"all",       no_argument,       nullptr, kOptAll},
    {"ledger-list", no_argument,     nullptr, kOptLedgerList},
    {"save",      no_argument,       nullptr, kOptSave},
    {"no-save",   no_argument,       nullptr, kOptNoSave},
    {"json",      no_argument,       nullptr, kOptJson},
    {"stdin",     no_argument,       nullptr, kOptStdin},
    {"print-ini", no_argument,       nullptr, kOptPrintIni},
    {"help",      no_argument,       nullptr, kOptHelp},
    {"version",   no_argument,       nullptr, kOptVersion},
    {nullptr,     0,                 nullptr, 0},
};
// clang-format on

std::string OptionName(int id) {
  for (const option* o = kOptions; o->name; ++o)
    if (o->val == id) return std::string("--") + o->name;
  return std::string("-") + char(id);
}

// What getopt_long refused, in words: it reports only which option it was.
std::string UsageProblem(int result, int id, const char* given) {
  if (result == ':') return "option '" + OptionName(id) + "' needs a value";
  if (id >= kOptFolder || id == kOptHelp) return "option '" + OptionName(id) + "' takes no value";
  if (id != 0) return std::string("unknown option '-") + char(id) + "'";
  std::string text = given;
  text = text.substr(0, text.find('='));
  std::string matches;
  for (const option* o = kOptions; o->name; ++o)
    if (text.size() > 2 && (std::string("--") + o->name).rfind(text, 0) == 0)
      matches += (matches.empty() ? "" : ", ") + std::string("--") + o->name;
  if (matches.find(',') != std::string::npos) return "option '" + text + "' is ambiguous (" + matches + ")";
  return "unknown option '" + text + "'";
}

// "Save new values? [y/N] " on the terminal; only an answer of y or yes is Yes.
bool AskOnTerminal(const std::string& question, std::FILE* err) {
  std::fprintf(err, "%s [y/N] ", question.c_str());
  std::fflush(err);
  std::string answer;
  for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) answer += char(c);
  if (std::feof(stdin) || std::ferror(stdin)) std::fputc('\n', err);
  const std::string a = AsciiUpperText(TrimBlanks(answer));
  return a == "Y" || a == "YES";
}

// The exit status after --help or --version: a text that did not reach standard
// output is reported as a run's results are.
int Printed(std::FILE* out, ShownStream& messages) {
  try {
    ShownStream(out).CheckResultsWritten();
    return 0;
  } catch (const Error& e) {
    messages.WriteLine("tallyvane-count: " + ErrorReportText(e.Message()));
    return 1;
  }
}

}  // namespace

int RunCountCommand(int argc, char** argv, std::FILE* out, std::FILE* err) {
  CliOptions options;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  options.Folder = ec ? std::string("./") : cwd.string() + "/";

  ShownStream messages(err);
  auto usageError = [&](const std::string& why) {
    messages.WriteLine("tallyvane-count: " + why + "; try 'tallyvane-count --help'");
    return 2;
  };
  bool printIni = false;
  optind = 0;  // a fresh scan, also when called more than once
  opterr = 0;  // the one-line messages are ours
  for (int id; (id = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (id) {
      case kOptHelp:
        std::fputs(kUsage, out);
        std::fputs(kHelp, out);
        return Printed(out, messages);
      case kOptVersion: std::fputs("tallyvane-count " TALLYVANE_VERSION "\n", out); return Printed(out, messages);
      case kOptPrintIni: printIni = true; break;
      // The last of the two counts, so an alias can be overridden.
      case kOptSave: options.Answer = CliOptions::Save::Yes; break;
      case kOptNoSave: options.Answer = CliOptions::Save::No; break;
      case kOptJson: options.Json = true; break;
      case kOptStdin: options.StandardInput = true; break;
      case kOptFolder: options.Folder = optarg; break;
      case kOptMask: options.Mask = optarg; break;
      case kOptMatch1: options.Match1 = optarg; break;
      case kOptMatch2: options.Match2 = optarg; break;
      case kOptIni:
        if (*optarg == '\0') return usageError("option '--ini' needs a file name");
        options.IniFileName = optarg;
        break;
      case kOptLedger:
        if (*optarg == '\0') return usageError("option '--ledger' needs a file name");
        options.LedgerFileName = optarg;
        break;
      case kOptForget:
        if (*optarg == '\0') return usageError("option '--forget' needs a file name");
        options.Forget = optarg;
        break;
      // The last of the two counts, as for --save and --no-save.
      case kOptNewOnly: options.NewOnly = true; break;
      case kOptAll: options.NewOnly = false; break;
      case kOptLedgerList: options.LedgerList = true; break;
      case kOptJobs: {
        const std::optional<unsigned> jobs = ParseJobs(optarg);
        if (!jobs) return usageError("option '--jobs' needs a number from 1 to 1024");
        options.Jobs = *jobs;
        break;
      }
      default: return usageError(UsageProblem(id, optopt, argv[optind - 1]));
    }
  }
  if (optind < argc) return usageError(std::string("unexpected argument '") + argv[optind] + "'");

  if (printIni) {
    // The file a run with these options would use; nothing is created.
    try {
      const std::string path = options.IniFileName.empty() ? CurrentSettingsPlace().IniFileName : options.IniFileName;
      std::fprintf(out, "%s\n", path.c_str());
    } catch (const std::exception& e) {
      std::fprintf(err, "tallyvane-count: %s\n", ErrorReportText(FailureMessage(e)).c_str());
      return 1;
    }
    return Printed(out, messages);
  }

  std::string iniFileName = options.IniFileName;
  // The settings file (and with it the ledger) that the run, --ledger-list and
  // --forget use.
  auto settingsFile = [&] {
    if (iniFileName.empty()) {
      const SettingsPlace place = CurrentSettingsPlace();
      iniFileName = place.IniFileName;
      if (!place.Portable) EnsureSettingsFolder(iniFileName);
    }
    return iniFileName;
  };
  auto ledgerFile = [&] {
    return options.LedgerFileName.empty() ? LedgerFileNameFor(settingsFile()) : options.LedgerFileName;
  };
  if (options.LedgerList || !options.Forget.empty()) {
    ShownStream shown(out);
    try {
      if (options.LedgerList) return ListLedger(ledgerFile(), shown, messages);
      return ForgetFile(settingsFile(), ledgerFile(), options.Forget, shown, messages);
    } catch (const std::exception& e) {
      messages.WriteLine("tallyvane-count: " + ErrorReportText(FailureMessage(e)));
      return 1;
    }
  }

  CliHost host(options, out, err, IsTerminal(err));
  switch (options.Answer) {
    case CliOptions::Save::Yes: host.confirm_ = [](const std::string&) { return true; }; break;
    case CliOptions::Save::No: break;
    case CliOptions::Save::Ask:
      // Standard input that holds the log cannot also answer.
      if (!options.StandardInput && CanAsk(stdin, err))
        host.confirm_ = [err](const std::string& q) { return AskOnTerminal(q, err); };
      break;
  }
  std::string ledgerFileName;
  std::optional<int64_t> countedAgainst;  // the ledger generation of a new-only run
  // Once the save is made, Ctrl-C can no longer undo the run: the status says
  // it completed, so that a job retrying on 130 does not add the hits twice.
  bool saveMade = false;
  // The add happens under the settings file's lock, so runs saving at once
  // (a scheduled job and the window, say) each add their own hits; with the
  // ledger, in one commit with what the run counted.
  host.save_ = [&](DateValue highDate, int64_t hits, const std::vector<CountedContent>& counted) {
    const SavedValues written =
        AddRunToSavedValues(iniFileName, ledgerFileName, highDate, hits, counted, countedAgainst);
    saveMade = true;
    return written;
  };
  const InterruptScope interrupts;
  host.stopFlag_ = &Interrupted();
  RunOptions runOptions;
  runOptions.Jobs = FitJobsToAddressSpace(options.Jobs);
  std::unique_ptr<Ledger> ledger;
  NoCountedContent noLedger;
  try {
    settingsFile();
    ledgerFileName = ledgerFile();
    const SavedValues saved = LoadSavedValues(iniFileName, ledgerFileName);
    if (options.NewOnly.value_or(ReadNewOnly(iniFileName)) && !options.StandardInput) {
      // A ledger that cannot be used ends the run here, naming it.
      ledger = Ledger::OpenExisting(ledgerFileName);
      countedAgainst = ledger ? ledger->Totals().Generation : 0;
      host.newOnly_ = ledger ? static_cast<CountedLookup*>(ledger.get()) : &noLedger;
    }
    host.savedDate_ = saved.Date;
    host.savedCount_ = saved.Count;
    RunCount(host, runOptions);
    if (options.Json) host.FinishJson();
    host.CheckResultsWritten();
  } catch (const std::exception& e) {
    const std::string message = ErrorReportText(FailureMessage(e));
    if (options.Json) host.FinishJson(&message);
    std::fflush(out);
    host.ClearStatus();
    messages.WriteLine("tallyvane-count: " + message);
    return 1;
  }
  host.ClearStatus();
  return Interrupted() && !saveMade ? 130 : 0;
}

}  // namespace tv
