#include "cli/CliHost.h"

#include <unistd.h>

#include <cstring>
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
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
}

void CliHost::ShowStatus(const std::string& text) {
  status_ = text;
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
  const std::string text = StatusWithPercent(status_, progress_);
  std::fflush(out_);
  std::fputs("\r", err_);
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fputs("\x1b[K", err_);
  std::fflush(err_);
  statusShown_ = true;
}

bool CliHost::Confirm(const std::string& question) {
  ClearStatus();
  std::fflush(out_);
  return confirm_ ? confirm_(question) : false;
}

void CliHost::ApplySavedValues(DateValue date, int64_t count) {
  savedDate_ = date;
  savedCount_ = count;
  if (apply_) apply_(date, count);
}

namespace {

constexpr const char* kUsage =
    "Usage: tallyvane-count [--folder TEXT] [--mask TEXT] [--match1 TEXT] [--match2 TEXT]\n"
    "                       [--ini FILE] [--save | --no-save] [--jobs N]\n";

constexpr const char* kHelp =
    "Counts, per file, the lines that hold both match texts (ASCII case-insensitive)\n"
    "in the files of a folder whose names match a mask, and the latest Common Log\n"
    "Format date among those lines.\n"
    "\n"
    "  --folder TEXT   folder to search, with its trailing \"/\" (default: the\n"
    "                  working folder followed by \"/\"); the mask is appended as is\n"
    "  --mask TEXT     file mask with *, ? and [sets] (default: *.log)\n"
    "  --match1 TEXT   first match text (default: vadevid.exe/ HTTP)\n"
    "  --match2 TEXT   second match text, may be empty (default: empty)\n"
    "  --ini FILE      settings file with the saved count and date, created on\n"
    "                  first use (default: Tallyvane.ini beside this program)\n"
    "  --save          after a run with hits, add them to the saved count and move\n"
    "                  the saved date forward to the latest date found\n"
    "  --no-save       never change the saved values\n"
    "                  With neither, the question \"Save new values?\" is asked when\n"
    "                  standard input is a terminal; otherwise nothing is saved.\n"
    "  --jobs N        read N files (or pieces of a large file) at the same time;\n"
    "                  1 reads one file after the other (default: every core)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 when the run completed, 1 when it failed (a settings file that\n"
    "cannot be written included), 2 on bad usage, 130 when stopped by Ctrl-C\n"
    "(nothing is saved then).\n";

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

}  // namespace

int RunCountCommand(int argc, char** argv, std::FILE* out, std::FILE* err) {
  CliOptions options;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  options.Folder = ec ? std::string("./") : cwd.string() + "/";

  auto usageError = [&](const std::string& why) {
    std::fprintf(err, "tallyvane-count: %s\n%sTry 'tallyvane-count --help' for more.\n", why.c_str(), kUsage);
    return 2;
  };
  std::string jobsText;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, out);
      std::fputs(kHelp, out);
      return std::fflush(out) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      std::fputs("tallyvane-count 2.0\n", out);
      return std::fflush(out) == 0 ? 0 : 1;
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

  CliHost host(options, out, err, isatty(fileno(err)) == 1);
  std::string iniFileName = options.IniFileName;
  switch (options.Answer) {
    case CliOptions::Save::Yes: host.confirm_ = [](const std::string&) { return true; }; break;
    case CliOptions::Save::No: break;
    case CliOptions::Save::Ask:
      if (isatty(fileno(stdin)) == 1) host.confirm_ = [err](const std::string& q) { return AskOnTerminal(q, err); };
      break;
  }
  host.apply_ = [&iniFileName](DateValue date, int64_t count) {
    if (!Interrupted()) WriteSavedValues(iniFileName, date, count);
  };
  const InterruptScope interrupts;
  host.stopFlag_ = &Interrupted();
  RunOptions runOptions;
  runOptions.Jobs = FitJobsToAddressSpace(options.Jobs);
  try {
    if (iniFileName.empty()) iniFileName = DefaultIniFileName();
    const SavedValues saved = LoadSavedValues(iniFileName);
    host.savedDate_ = saved.Date;
    host.savedCount_ = saved.Count;
    RunCount(host, runOptions);
  } catch (const std::exception& e) {
    std::fflush(out);
    host.ClearStatus();
    const std::string text = ErrorReportText(FailureMessage(e));
    std::fputs("tallyvane-count: ", err);
    std::fwrite(text.data(), 1, text.size(), err);
    std::fputc('\n', err);
    return 1;
  }
  host.ClearStatus();
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "tallyvane-count: cannot write the results: %s\n", std::strerror(errno));
    return 1;
  }
  return Interrupted() ? 130 : 0;
}

}  // namespace tv
