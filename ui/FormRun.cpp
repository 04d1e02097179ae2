// The main window's count run: started by "Count hits", shown as it goes,
// its question and save once it has ended.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "counting/CountRun.h"
#include "state/TallyService.h"
#include "ui/BackgroundRun.h"
#include "ui/Desktop.h"
#include "ui/FormRunEvents.h"
#include "ui/PaneLines.h"
#include "ui/U_Tallyvane2.h"

namespace tv {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// How long a run paints nothing of the window, from its start.
constexpr int kRunPaintHoldMs = 50;
constexpr int kStatusBarHeight = 19;

}  // namespace

FormRunEvents::FormRunEvents(TForm1& form) : form_(form) {}

FormRunEvents::~FormRunEvents() = default;

PaneLines& FormRunEvents::Lines() {
  if (!lines_) lines_ = std::make_unique<PaneLines>(*form_.Memo2);
  return *lines_;
}

void FormRunEvents::MakeQuestionAhead() {
  if (question_) return;
  question_ = std::make_unique<QuestionBox>(&form_, QString::fromLatin1(kSaveQuestion), QuestionButtons::YesNo);
  question_->DrawAhead();
}

void FormRunEvents::Begun() { Lines().Clear(); }

void FormRunEvents::ResultLine(const std::string& line) { Lines().Add(Q(line)); }

// The status repaints at once for the run's first file, unless the window
// holds its paints then, and at most every 50 ms after, so that thousands of
// small files are not bound by painting.
void FormRunEvents::Status(const std::string& text) {
  form_.statusPanel_->setText(Q(text));
  const auto now = std::chrono::steady_clock::now();
  if (!form_.statusPaintedThisRun_ || now - form_.lastStatusPaint_ >= std::chrono::milliseconds(50)) {
    form_.statusPanel_->repaint();
    form_.statusPaintedThisRun_ = true;
    form_.lastStatusPaint_ = now;
  }
}

void FormRunEvents::Progress(const RunProgress& progress) { form_.ShowRunProgress(progress); }

bool FormRunEvents::Confirm(const std::string& question) {
  Lines().Flush();
  // The window behind the question shows the run as it is now.
  form_.HoldPaints(false);
  // The run asks once every listed file is read, whatever progress it
  // reported last.
  form_.ShowRunProgress(RunProgress{1, 1, 0, 0});
  std::unique_ptr<QuestionBox> box = std::move(question_);
  if (!box || box->Text() != Q(question))
    box = std::make_unique<QuestionBox>(&form_, Q(question), QuestionButtons::YesNo);
  return box->Ask();
}

void FormRunEvents::RunEnded() {
  Lines().Flush();
  form_.Memo2->viewport()->repaint();
  // A status text set since the last repaint shows now too.
  form_.statusPanel_->repaint();
  QApplication::restoreOverrideCursor();
  // The next run's box, made while nothing else is going on.
  QTimer::singleShot(0, &form_, [this] { Guarded(&form_, [this] { MakeQuestionAhead(); }); });
}

void TForm1::CountBtnClick() {
  if (CountRunning()) return;
  // The rules kept now; ones that cannot be used are reported and nothing runs.
  HitRules rules = MakeRules(KeptRules());
  run_.reset();
  // The run reads the texts and the "Count only new lines" choice now; their
  // controls take no input until it has ended.
  RunRequest request;
  request.Match1 = S(Edit1->text());
  request.Match2 = S(Edit2->text());
  request.Folder = S(SearchDirEdt->text());
  request.Mask = S(MaskEdt->text());
  request.Options = countOptions_;
  request.Rules = std::move(rules);
  // Visitors counted once a day are looked up among those saved with the
  // settings file; without one, none was saved.
  if (request.Rules.OnceADay && !IniFileName.empty()) {
    Tally();
    request.OpenVisitors = [tally = std::shared_ptr<const TallyService>(tally_)] { return tally->OpenVisitors(); };
  }
  if (NewOnlyChk->isChecked()) {
    Tally();
    request.OpenCounted = [tally = std::shared_ptr<const TallyService>(tally_)] { return tally->OpenCounted(); };
  }
  const std::string folder = request.Folder;
  run_ = std::make_unique<BackgroundRun>(*host_, std::move(request));
  connect(run_.get(), &BackgroundRun::Ended, this, [this, folder] {
    FinishRun();
    // An installed window starts where the last run that was not stopped counted.
    if (!run_->StopAsked() && place_ && !place_->Portable && !IniFileName.empty() && Tally().LastFolder() != folder)
      Guarded(this, [&] { Tally().SetLastFolder(folder); });
    if (closeAfterRun_) close();
  });
  // Nothing can change the texts before the controls are disabled, still in
  // this call: the run need not wait for that.
  run_->Start();
  countRunning_ = true;
  statusPaintedThisRun_ = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SetCountRunning(true);
}

void TForm1::FinishRun() {
  std::exception_ptr failure = run_->Failure();
  if (!failure) {
    try {
      const RunOutcome& outcome = *run_->Outcome();
      if (outcome.OffersSave()) {
        // The saved values as they are now, also after a save made elsewhere
        // while the run counted.
        const SavedValues saved = IniFileName.empty() ? SavedValues{SavedDate, SavedCount} : Tally().Current();
        for (const std::string& line : SaveQuestionLines(outcome, saved)) host_->ResultLine(line);
        if (host_->Confirm(kSaveQuestion)) SaveCountRun(outcome);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  host_->RunEnded();
  countRunning_ = false;
  SetCountRunning(false);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ScanCancelled&) {
    } catch (...) {
      Guarded(this, [failure] { std::rethrow_exception(failure); });
    }
  }
}

void TForm1::SaveCountRun(const RunOutcome& outcome) {
  SavedValues written;
  try {
    written = Tally().Commit(outcome);
  } catch (...) {
    // Nothing was written: the box shows what the file holds, so that no
    // value of this run can be confirmed later without what it counted.
    try {
      ShowFileValues();
    } catch (const std::exception&) {
      // The picker refused the file's date: the save's own failure is the one to report.
    }
    throw;
  }
  ShowSavedValues(written.Date, written.Count);
  HideOKBtn();
}

// The status bar's progress bars and the stop key, made once, ahead of the
// first run where the window has the time.
void TForm1::MakeRunControls() {
  if (runBar_) return;
  runBar_ = new QProgressBar(StatusBar1);
  runBar_->setObjectName(QStringLiteral("RunProgressBar"));
  fileBar_ = new QProgressBar(StatusBar1);
  fileBar_->setObjectName(QStringLiteral("FileProgressBar"));
  for (QProgressBar* bar : {runBar_, fileBar_}) {
    bar->setRange(0, 1000);
    bar->setMaximumHeight(kStatusBarHeight - 4);
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    bar->hide();
    StatusBar1->addPermanentWidget(bar);
  }
  paintHold_ = new QTimer(this);
  paintHold_->setSingleShot(true);
  paintHold_->setInterval(kRunPaintHoldMs);
  connect(paintHold_, &QTimer::timeout, this, [this] { HoldPaints(false); });
  stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopKey_->setContext(Qt::WindowShortcut);
  stopKey_->setEnabled(false);
  connect(stopKey_, &QShortcut::activated, this, [this] {
    if (CountRunning()) run_->Stop();
  });
}

void TForm1::SetCountRunning(bool on) {
  MakeRunControls();
  if (on) HoldPaints(true);
  // While a count runs, nothing that could start or change anything takes input.
  // The focus this moves is no exit from the group box: an edit pending there
  // stays pending, and the run's Yes ends it as it would without the thread.
  runFocusMove_ = true;
  if (on) {
    focusBeforeRun_ = focusWidget();
    setFocus(Qt::OtherFocusReason);
  }
  for (QWidget* w :
       {static_cast<QWidget*>(CountBtn), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2),
        static_cast<QWidget*>(SearchDirEdt), static_cast<QWidget*>(MaskEdt), static_cast<QWidget*>(SelectBtn),
        static_cast<QWidget*>(NewOnlyChk), static_cast<QWidget*>(HistoryBtn), static_cast<QWidget*>(RulesBtn),
        static_cast<QWidget*>(GroupBox1)})
    w->setEnabled(!on);
  Memo2->setReadOnly(on);
  stopKey_->setEnabled(on);
  runBar_->setValue(0);
  runBar_->setVisible(on);
  fileBar_->setValue(0);
  fileBar_->hide();
  if (!on && focusBeforeRun_ && focusBeforeRun_->isVisible() && (!focusWidget() || focusWidget() == this))
    focusBeforeRun_->setFocus(Qt::OtherFocusReason);
  runFocusMove_ = false;
  if (!on) HoldPaints(false);
}

// A run's first moments paint nothing of the window: in a short run what
// would be painted meanwhile lasts less than a frame, and painting it slows
// the run down, as its workers leave the event thread and the display server
// little time and memory bandwidth. A longer run shows its state from then on.
void TForm1::HoldPaints(bool on) {
  if (on) {
    setUpdatesEnabled(false);
    paintHold_->start();
  } else {
    if (paintHold_) paintHold_->stop();
    setUpdatesEnabled(true);
  }
}

void TForm1::ShowRunProgress(const RunProgress& p) {
  if (!runBar_) return;
  auto permille = [](uint64_t done, uint64_t total) {
    return total ? int(std::min<uint64_t>(done, total) * 1000 / total) : 0;
  };
  // A progress bar repaints at once when its value moves far enough; here the
  // event loop's next paint is soon enough, and the run's question, which can
  // follow straight away, does not wait for it.
  const auto set = [](QProgressBar* bar, int value) {
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
  };
  set(runBar_, permille(p.Done, p.Total));
  fileBar_->setVisible(p.FileTotal > 0 && runBar_->isVisible());
  set(fileBar_, permille(p.FileDone, p.FileTotal));
}

}  // namespace tv
