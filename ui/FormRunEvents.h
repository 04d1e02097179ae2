// The main window as a count run's events reach it on the event thread: the
// results pane, the status panel and the progress bars; and the run's
// question, asked by the window once the run has ended.
#pragma once

#include <memory>
#include <string>

#include "counting/CountRun.h"

namespace tv {

class TForm1;
class PaneLines;
class QuestionBox;

class FormRunEvents : public RunEvents {
 public:
  explicit FormRunEvents(TForm1& form);
  ~FormRunEvents() override;

  void Begun() override;
  void ResultLine(const std::string& line) override;
  void Status(const std::string& text) override;
  void Progress(const RunProgress& progress) override;

  // "Save new values?" in the box made ahead, once every line is shown.
  bool Confirm(const std::string& question);
  // The run is over, also after a failure: every line is in the pane and
  // painted before any report of it, and the next run's box is made.
  void RunEnded();
  // The box for the run's question, made and drawn once before a run starts
  // (at the first activation and after each run), so that the question shows
  // as soon as it is asked and the run's own time on the event thread is not
  // spent on it.
  void MakeQuestionAhead();

 private:
  // The result pane fed in batches; made at the first run, after the controls.
  PaneLines& Lines();

  TForm1& form_;
  std::unique_ptr<PaneLines> lines_;
  std::unique_ptr<QuestionBox> question_;  // for the next question, used once
};

}  // namespace tv
