#include "cli/CliHost.h"

#include <filesystem>
#include <optional>

#include "cli/CliRunControl.h"
#include "platform/Errors.h"
#include "platform/Text.h"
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
  results_.WriteLine(line);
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
  // Results that did not all reach standard output end the run here, before
  // the question: a job that retries must not find its hits already saved.
  CheckResultsWritten();
  return confirm_ ? confirm_(question) : false;
}

void CliHost::SaveRunResult(DateValue highDate, int64_t totalHits) {
  // Ctrl-C during the question stops the run: nothing is saved.
  if (!save_ || (stopFlag_ && stopFlag_->load())) return;
  const SavedValues written = save_(highDate, totalHits);
  savedDate_ = written.Date;
  savedCount_ = written.Count;
}

namespace {

constexpr const char* kUsage =
    "Usage: tallyvane-count [--folder TEXT] [--mask TEXT] [--match1 TEXT] [--match2 TEXT]\n"
    "                       [--ini FILE] [--save | --no-save] [--jobs N] [--print-ini]\n";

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
    "                  standard input and standard error are both terminals;\n"
    "                  otherwise nothing is saved.\n"
    "  --jobs N        read N files (or pieces of a large file) at the same time;\n"
    "                  1 reads one file after the other (default: every core)\n"
    "  --print-ini     print the settings file a run would use, and exit\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "On a terminal, control characters in names and messages show as \"?\"; to a\n"
    "file or pipe, every byte goes out as it is.\n"
    "\n"
    "Exit status: 0 when the run completed, 1 when it failed, 2 on bad usage, 130\n"
    "when stopped by Ctrl-C (nothing is saved then). A run fails when its results\n"
    "cannot all be written to standard output (checked before the question, so\n"
    "nothing is saved then) and when the settings file cannot be written.\n";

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
    messages.WriteLine("tallyvane-count: " + why);
    std::fprintf(err, "%sTry 'tallyvane-count --help' for more.\n", kUsage);
    return 2;
  };
  bool printIni = false;
  std::string jobsText;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, out);
      std::fputs(kHelp, out);
      return Printed(out, messages);
    }
    if (arg == "--version") {
      std::fputs("tallyvane-count " TALLYVANE_VERSION "\n", out);
      return Printed(out, messages);
    }
    if (arg == "--print-ini") {
      printIni = true;
      continue;
    }
    if (arg == "--save" || arg == "--no-save") {
      // The last of the two counts, so an alias can be overridden.
      options.Answer = arg == "--save" ? CliOptions::Save::Yes : CliOptions::Save::No;
      continue;
    }
    std::string* target = nullptr;
    std::optional<std::string> value;
    const size_t eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    if (key == "--folder")
      target = &options.Folder;
    else if (key == "--mask")
      target = &options.Mask;
    else if (key == "--match1")
      target = &options.Match1;
    else if (key == "--match2")
      target = &options.Match2;
    else if (key == "--ini")
      target = &options.IniFileName;
    else if (key == "--jobs")
      target = &jobsText;
    else
      return usageError("unknown argument '" + arg + "'");
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else {
      if (i + 1 >= argc) return usageError("option '" + key + "' needs a value");
      value = argv[++i];
    }
    if (target == &options.IniFileName && value->empty()) return usageError("option '--ini' needs a file name");
    *target = *value;
    if (target == &jobsText) {
      const std::optional<unsigned> jobs = ParseJobs(jobsText);
      if (!jobs) return usageError("option '--jobs' needs a number from 1 to 1024");
      options.Jobs = *jobs;
    }
  }

  if (printIni) {
    // The file a run with these options would use; nothing is created.
    try {
      const std::string path = options.IniFileName.empty() ? CurrentSettingsPlace().IniFileName : options.IniFileName;
      std::fprintf(out, "%s\n", path.c_str());
    } catch (const std::exception& e) {
      std::fprintf(err, "tallyvane-count: %s\n", ErrorReportText(FailureMessage(e)).c_str());
      return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
  }

  CliHost host(options, out, err, IsTerminal(err));
  std::string iniFileName = options.IniFileName;
  switch (options.Answer) {
    case CliOptions::Save::Yes: host.confirm_ = [](const std::string&) { return true; }; break;
    case CliOptions::Save::No: break;
    case CliOptions::Save::Ask:
      if (CanAsk(stdin, err)) host.confirm_ = [err](const std::string& q) { return AskOnTerminal(q, err); };
      break;
  }
  // The add happens under the settings file's lock, so runs saving at once
  // (a scheduled job and the window, say) each add their own hits.
  host.save_ = [&iniFileName](DateValue highDate, int64_t hits) {
    return AddRunToSavedValues(iniFileName, highDate, hits);
  };
  const InterruptScope interrupts;
  host.stopFlag_ = &Interrupted();
  RunOptions runOptions;
  runOptions.Jobs = FitJobsToAddressSpace(options.Jobs);
  try {
    if (iniFileName.empty()) {
      const SettingsPlace place = CurrentSettingsPlace();
      iniFileName = place.IniFileName;
      if (!place.Portable) EnsureSettingsFolder(iniFileName);
    }
    const SavedValues saved = LoadSavedValues(iniFileName);
    host.savedDate_ = saved.Date;
    host.savedCount_ = saved.Count;
    RunCount(host, runOptions);
    host.CheckResultsWritten();
  } catch (const std::exception& e) {
    std::fflush(out);
    host.ClearStatus();
    messages.WriteLine("tallyvane-count: " + ErrorReportText(FailureMessage(e)));
    return 1;
  }
  host.ClearStatus();
  return Interrupted() ? 130 : 0;
}

}  // namespace tv
