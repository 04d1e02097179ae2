#include "cli/CountCommand.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/CliEvents.h"
#include "cli/CliRunControl.h"
#include "cli/HistoryCommand.h"
#include "cli/HtmlReport.h"
#include "cli/JsonReport.h"
#include "cli/LedgerCommands.h"
#include "cli/ListCommand.h"
#include "cli/Options.h"
#include "cli/PeriodTable.h"
#include "cli/ResultsDocument.h"
#include "cli/RunRules.h"
#include "cli/Terminal.h"
#include "counting/CountRun.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Version.h"
#include "state/Ledger.h"
#include "state/SettingsLocation.h"
#include "state/TallyService.h"

namespace tv {

namespace {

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

// Writes a text of --help or --version and returns the exit status: a text
// that did not reach standard output is reported as a run's results are. The
// stream that wrote it remembers why, which a later flush of a long text no
// longer knows.
int Printed(std::FILE* out, const std::string& text, ShownStream& messages) {
  try {
    ShownStream shown(out);
    shown.WriteAsIs(text);
    shown.CheckResultsWritten();
    return 0;
  } catch (const Error& e) {
    messages.WriteLine("tallyvane-count: " + ErrorReportText(e.Message()));
    return 1;
  }
}

// The count itself: the run, then the lines and the question of a run with
// hits, then the save. Returns the exit status.
int Count(const CliOptions& options, const std::string& iniFileName, const std::string& ledgerFileName, std::FILE* out,
          std::FILE* err, ShownStream& messages) {
  std::function<bool(const std::string&)> confirm;
  switch (options.Answer) {
    case CliOptions::Save::Yes: confirm = [](const std::string&) { return true; }; break;
    case CliOptions::Save::No: break;
    case CliOptions::Save::Ask:
      // Standard input that holds the log cannot also answer.
      if (!options.StandardInput && CanAsk(stdin, err))
        confirm = [err](const std::string& q) { return AskOnTerminal(q, err); };
      break;
  }
  const TallyService tally(iniFileName, ledgerFileName, options.NewLedger);
  CliEvents events(out, err, !options.Json && !options.Csv, IsTerminal(err));
  JsonReport json(events.Results());
  std::optional<SavedValues> written;
  const InterruptScope interrupts;
  try {
    // Results counted elsewhere were counted by their own run.
    const bool newOnly = options.NewOnly.value_or(tally.NewOnly()) && !options.StandardInput && options.Results.empty();
    // A piece is no file content the ledger could learn.
    if (newOnly && options.Piece) {
      messages.WriteLine(
          "tallyvane-count: option '--piece' cannot go with counting only new lines (on in the settings file); add "
          "'--all'");
      return 2;
    }
    std::optional<DayRange> days;
    if (options.Since || options.Until) {
      // A new-only run takes every line it read for counted: the hits outside
      // the range would never be counted later.
      if (newOnly) {
        messages.WriteLine(std::string("tallyvane-count: options '--since' and '--until' cannot go with counting only "
                                       "new lines") +
                           (options.NewOnly ? "" : " (on in the settings file)") + "; add '--all'");
        return 2;
      }
      days.emplace();
      if (options.Since) days->First = *options.Since;
      if (options.Until) days->Last = *options.Until;
    }
    // Results counted elsewhere bring the rules they were counted by. Other
    // rules are made before anything is written: a crawler list named in vain
    // is bad usage; a settings entry or a list that cannot be used fails the
    // run, naming it.
    std::optional<TakenResults> taken;
    if (!options.Results.empty()) taken = ReadResultsDocument(options.Results, days);
    CountRules rules;
    try {
      rules = taken ? CountRules{taken->Outcome.Rules, taken->CrawlerList}
                    : MakeCountRules(options, tally.Rules(), iniFileName);
    } catch (const RulesUsageError& e) {
      messages.WriteLine("tallyvane-count: " + e.Message());
      return 2;
    }
    json.SetCrawlerList(rules.CrawlerList);
    // A ledger this run would count against or save into, and cannot use,
    // refuses the run before anything is written or counted.
    if (newOnly || options.Answer != CliOptions::Save::No) tally.CheckLedger(newOnly);
    // The start-up load writes the settings file (creating it, or repairing a
    // save cut short); a run that saves nothing leaves it as it is.
    if (options.Answer != CliOptions::Save::No) tally.Load();
    RunRequest request;
    request.Match1 = options.Match1;
    request.Match2 = options.Match2;
    request.Folder = options.Folder;
    request.Mask = options.Mask;
    request.StandardInput = options.StandardInput;
    request.Files = options.Files;
    request.Piece = options.Piece;
    request.Days = days;
    request.Rules = rules.Rules;
    // Repeats are told apart from the visitors saved before, so that a save
    // never holds a visitor twice; with standard input too.
    if (request.Rules.OnceADay) request.OpenVisitors = [&tally] { return tally.OpenVisitors(); };
    request.Options.Jobs = FitJobsToAddressSpace(options.Jobs);
    request.Stop = &Interrupted();
    // A ledger that cannot be used ends the run, naming it.
    if (newOnly) request.OpenCounted = [&tally] { return tally.OpenCounted(); };
    const RunOutcome outcome =
        taken ? ReportOutcome(request, std::move(taken->Outcome), events) : RunCount(request, events);
    // The values as they are now, also after a save made while this run counted.
    const SavedValues before = tally.Current();
    // The hits per period, after the lines the run prints and before the question.
    auto writePeriods = [&] {
      if (outcome.Stopped) return;
      if (options.Csv) {
        events.ClearStatus();
        events.Results().WriteAsIs(PeriodCsv(outcome.Days, options.By.value_or(Period::Day)));
      } else if (options.By && !options.Json) {
        for (const std::string& line : PeriodTableLines(outcome.Days, *options.By)) events.ResultLine(line);
      }
    };
    if (!outcome.OffersSave()) writePeriods();
    // The page goes out once the results have, and before the question: a page
    // that cannot be written refuses the save. A stopped run writes none.
    const auto writeReport = [&] {
      if (!options.Report.empty() && !outcome.Stopped && !Interrupted())
        WriteHtmlReport(options.Report, request, outcome, {iniFileName, ledgerFileName}, rules.CrawlerList);
    };
    if (outcome.OffersSave()) {
      for (const std::string& line : SaveQuestionLines(outcome, before)) events.ResultLine(line);
      writePeriods();
      events.ClearStatus();
      if (options.Json) json.WriteHead(outcome, before);
      // Results that did not all reach standard output end the run here,
      // before the question: a job that retries must not find its hits saved.
      events.CheckResultsWritten();
      writeReport();
      // Ctrl-C during the question stops the run: nothing is saved. Once the
      // save is made it can no longer undo the run.
      if (confirm && confirm(kSaveQuestion) && !Interrupted()) written = tally.Commit(outcome);
    }
    events.ClearStatus();
    if (options.Json) json.WriteHead(outcome, before);
    if (!outcome.OffersSave()) writeReport();
    if (options.Json) json.Finish(written);
    events.CheckResultsWritten();
  } catch (const std::exception& e) {
    const std::string message = ErrorReportText(FailureMessage(e));
    events.ClearStatus();
    if (options.Json) json.Finish(written, &message);
    std::fflush(out);
    messages.WriteLine("tallyvane-count: " + message);
    return 1;
  }
  events.ClearStatus();
  // A save made means the run completed: a job retrying on 130 would add the
  // hits twice.
  return Interrupted() && !written ? 130 : 0;
}

}  // namespace

int RunCountCommand(int argc, char** argv, std::FILE* out, std::FILE* err) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  const ParsedArgs parsed = ParseArgs(argc, argv, ec ? std::string("./") : cwd.string() + "/");
  ShownStream messages(err);
  switch (parsed.What) {
    case ParsedArgs::Action::Usage:
      messages.WriteLine("tallyvane-count: " + parsed.Problem + "; try 'tallyvane-count --help'");
      return 2;
    case ParsedArgs::Action::Help: return Printed(out, std::string(kUsageText) + kHelpText, messages);
    case ParsedArgs::Action::Version: return Printed(out, "tallyvane-count " TALLYVANE_VERSION "\n", messages);
    case ParsedArgs::Action::Count: break;
  }
  const CliOptions& options = parsed.Options;

  if (options.List) {
    ShownStream shown(out);
    return ListFiles(options, shown, messages);
  }
  if (options.PrintIni) {
    // The file a run with these options would use; nothing is created.
    try {
      const std::string path = options.IniFileName.empty() ? CurrentSettingsPlace().IniFileName : options.IniFileName;
      return Printed(out, path + "\n", messages);
    } catch (const std::exception& e) {
      std::fprintf(err, "tallyvane-count: %s\n", ErrorReportText(FailureMessage(e)).c_str());
      return 1;
    }
  }

  // The settings file (and with it the ledger) that the run, --history,
  // --ledger-list and --forget use.
  std::string iniFileName = options.IniFileName;
  std::string ledgerFileName;
  try {
    if (iniFileName.empty()) {
      const SettingsPlace place = CurrentSettingsPlace();
      iniFileName = place.IniFileName;
      if (!place.Portable) EnsureSettingsFolder(iniFileName);
    }
    ledgerFileName = options.LedgerFileName.empty() ? LedgerFileNameFor(iniFileName) : options.LedgerFileName;
  } catch (const std::exception& e) {
    return ReportFailure(messages, e);
  }
  if (options.History) {
    ShownStream shown(out);
    return PrintHistory(TallyService(iniFileName, ledgerFileName), options, shown, messages);
  }
  if (options.LedgerList || !options.Forget.empty()) {
    ShownStream shown(out);
    if (options.LedgerList) return ListLedger(TallyService(iniFileName, ledgerFileName), shown, messages);
    return ForgetFile(TallyService(iniFileName, ledgerFileName), options.Forget, shown, messages);
  }
  return Count(options, iniFileName, ledgerFileName, out, err, messages);
}

}  // namespace tv
