#include "ui/U_Tallyvane2.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "counting/CountRun.h"
#include "counting/Defaults.h"
#include "counting/ParallelRun.h"
#include "counting/WorkPool.h"
#include "platform/Errors.h"
#include "platform/Version.h"
#include "state/Ledger.h"
#include "state/Settings.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui/PaneLines.h"
#include "ui/RunHost.h"
#include "ui/USelectFolder.h"
#include "ui/WindowFont.h"

namespace tv {

const char* const kFooterText =
    "Tallyvane " TALLYVANE_VERSION " - an offline hit counter for web-server logs - tallyvane.example.org";
const char* const kFooterAddress = "https://tallyvane.example.org/";

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

const char* const kHelpText =
    "A utility to processes a set of log (or other text) files from a \n"
    "selected folder whose file names match a specified mask \n"
    "and counts within each file  with records which contain one \n"
    "or two specified strings.\n"
    "\n"
    "Small sample log files from Brackenfold are included for testing.";

constexpr int kClientWidth = 854, kClientHeight = 604;
constexpr int kStatusBarHeight = 19, kFooterHeight = 20;
// How long a run paints nothing of the window, from its start.
constexpr int kRunPaintHoldMs = 50;

template <class W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(left, top, width, height);
  return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height, const char* text) {
  auto* label = Make<QLabel>(parent, name, left, top, width, height);
  label->setText(QString::fromLatin1(text));
  // Labels grow to their text from their left edge, so no font cuts them.
  const QSize hint = label->sizeHint();
  label->resize(std::max(width, hint.width()), std::max(height, hint.height()));
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, const char* text) {
  auto* button = Make<QPushButton>(parent, name, left, top, 75, 25);
  button->setText(QString::fromLatin1(text));
  // Enter presses a focused button, as Space does.
  button->setAutoDefault(true);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, const char* text,
                    const char* hint) {
  auto* edit = Make<QLineEdit>(parent, name, left, top, width, 24);
  edit->setText(QString::fromLatin1(text));
  edit->setToolTip(QString::fromLatin1(hint));
  return edit;
}

}  // namespace

// The window as the count run sees it.
class FormCountHost : public CountHost {
 public:
  explicit FormCountHost(TForm1& form) : form_(form) {}

  std::string Match1Text() override { return S(form_.Edit1->text()); }
  std::string Match2Text() override { return S(form_.Edit2->text()); }
  std::string MaskText() override { return S(form_.MaskEdt->text()); }
  std::string FolderText() override { return S(form_.SearchDirEdt->text()); }
  DateValue SavedDate() override { return form_.SavedDate; }
  int64_t SavedCount() override { return form_.SavedCount; }

  void BusyCursor(bool on) override {
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      form_.statusPaintedThisRun_ = false;
    } else {
      // The run is over, also after a failure: every line is in the pane
      // before any report of it.
      Lines().Flush();
      QApplication::restoreOverrideCursor();
      // The next run's box, made while nothing else is going on.
      QTimer::singleShot(0, &form_, [this] { Guarded(&form_, [this] { MakeQuestionAhead(); }); });
    }
  }
  // The box for the run's question, made and drawn once before a run starts
  // (at the first activation and after each run), so that the question shows
  // as soon as it is asked and the run's own time on the event thread is not
  // spent on it.
  void MakeQuestionAhead() {
    if (question_) return;
    question_ = std::make_unique<QuestionBox>(&form_, QString::fromLatin1(kSaveQuestion), QuestionButtons::YesNo);
    question_->DrawAhead();
  }
  void ClearResults() override { Lines().Clear(); }
  void AddResultLine(const std::string& line) override { Lines().Add(Q(line)); }
  void ShowStatus(const std::string& text) override {
    form_.statusPanel_->setText(Q(text));
    const auto now = std::chrono::steady_clock::now();
    if (!form_.statusPaintedThisRun_ || now - form_.lastStatusPaint_ >= std::chrono::milliseconds(50)) {
      form_.statusPanel_->repaint();
      form_.statusPaintedThisRun_ = true;
      form_.lastStatusPaint_ = now;
    }
  }
  void RepaintResults() override {
    Lines().Flush();
    form_.Memo2->viewport()->repaint();
    // A status text set since the last repaint shows now too.
    form_.statusPanel_->repaint();
  }
  bool Confirm(const std::string& question) override {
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
  void SaveRunResult(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted) override {
    form_.SaveCountRun(highDate, totalHits, counted);
  }
  CountedLookup* NewOnlyLedger() override { return form_.OpenRunLedger(); }
  bool MayCountOnlyNew() override { return form_.NewOnlyChk->isChecked(); }
  void ShowProgress(const RunProgress& progress) override { form_.ShowRunProgress(progress); }

 private:
  // The result pane fed in batches; made at the first run, after the controls.
  PaneLines& Lines() {
    if (!lines_) lines_ = std::make_unique<PaneLines>(*form_.Memo2);
    return *lines_;
  }

  TForm1& form_;
  std::unique_ptr<PaneLines> lines_;
  std::unique_ptr<QuestionBox> question_;  // for the next question, used once
};

TForm1::TForm1(QWidget* parent, std::string settingsFolder) : TForm1(parent, SettingsPlace{}) {
  if (settingsFolder.empty())
    place_.reset();
  else
    place_ = SettingsPlace{settingsFolder + kSettingsFileName, true, ExecutableFolder()};
}

TForm1::TForm1(QWidget* parent, SettingsPlace place)
    : QWidget(parent), place_(std::move(place)), host_(std::make_unique<FormCountHost>(*this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Tallyvane V" TALLYVANE_VERSION));
  setFont(WindowFont());
  BuildControls();
  BindEvents();
  resize(kClientWidth, kClientHeight);
  move(263, 139);
  Memo1->setFocus();
}

TForm1::~TForm1() {
  disconnect(focusConnection_);
  run_.reset();
}

void TForm1::BuildControls() {
  StaticText1 = Make<TStaticText>(this, "StaticText1", 0, kClientHeight - kFooterHeight, kClientWidth, kFooterHeight);
  StaticText1->setText(Q(kFooterText));
  StaticText1->setAlignment(Qt::AlignCenter);
  StaticText1->setCursor(Qt::PointingHandCursor);
  StaticText1->setFocusPolicy(Qt::NoFocus);
  {
    QFont f = font();
    f.setBold(true);
    f.setUnderline(true);
    StaticText1->setFont(f);
    QPalette p = StaticText1->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    StaticText1->setPalette(p);
  }

  Memo1 = Make<QPlainTextEdit>(this, "Memo1", 16, 16, 361, 137);
  Memo1->setPlainText(Q(kHelpText));
  Memo1->setTabChangesFocus(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  {
    QPalette p = Memo1->palette();
    p.setColor(QPalette::Base, QColor(255, 255, 221));
    Memo1->setPalette(p);
  }

  CountBtn = Make<QPushButton>(this, "CountBtn", 24, 304, 321, 25);
  CountBtn->setText(QStringLiteral("Count hits"));
  CountBtn->setAutoDefault(true);

  Label1 = MakeLabel(this, "Label1", 16, 240, 78, 16, "Match field 1:");
  Edit1 = MakeEdit(this, "Edit1", 96, 236, 241, kDefaultMatch1, "Count records continging this string");
  Label2 = MakeLabel(this, "Label2", 16, 272, 78, 16, "Match field 2:");
  Edit2 = MakeEdit(this, "Edit2", 96, 268, 241, kDefaultMatch2, "2nd required field for counting (may be blank)Option");
  Label6 = MakeLabel(this, "Label6", 24, 180, 63, 16, "Input folder");
  Label7 = MakeLabel(this, "Label7", 32, 208, 57, 16, "File mask");
  SearchDirEdt = MakeEdit(this, "SearchDirEdt", 96, 176, 265, "", "Folder conaining files to scan");
  MaskEdt = MakeEdit(this, "MaskEdt", 96, 204, 105, kDefaultMask, "File mask selecting files to be scanned");
  SelectBtn = MakeButton(this, "SelectBtn", 368, 176, "Select");
  // Beside the mask, in space the design leaves free.
  NewOnlyChk = Make<QCheckBox>(this, "NewOnlyChk", 216, 206, 200, 20);
  NewOnlyChk->setText(QStringLiteral("Count only new lines"));
  NewOnlyChk->setToolTip(QStringLiteral("Count only lines not counted before, across appends, rotation and copies"));

  GroupBox1 = Make<TGroupBox>(this, "GroupBox1", 24, 352, 385, 169);
  GroupBox1->setTitle(QStringLiteral("Last date and count values"));
  Label3 = Make<QLabel>(GroupBox1, "Label3", 32, 32, 129, 41);
  Label3->setText(QStringLiteral("Current counter date.  Click set new value."));
  Label3->setWordWrap(true);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label8 = MakeLabel(GroupBox1, "Label8", 184, 32, 100, 16, "Current Hit Count");
  DateTimePicker1 = Make<TDateTimePicker>(GroupBox1, "DateTimePicker1", 31, 80, 114, 24);
  DateTimePicker1->setToolTip(QStringLiteral("Click to change date"));
  SpinEdit1 = Make<TSpinEdit>(GroupBox1, "SpinEdit1", 184, 80, 105, 26);
  SpinEdit1->setToolTip(QStringLiteral("Change count value"));

  Memo2 = Make<QPlainTextEdit>(this, "Memo2", 472, 48, 353, 489);
  Memo2->setTabChangesFocus(true);
  Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  OKBtn = MakeButton(GroupBox1, "OKBtn", 120, 120, "OK");
  OKBtn->hide();

  Label4 = MakeLabel(this, "Label4", 600, 24, 207, 16, "File                                      Count");

  StatusBar1 = Make<QStatusBar>(this, "StatusBar1", 0, kClientHeight - kFooterHeight - kStatusBarHeight, kClientWidth,
                                kStatusBarHeight);
  statusPanel_ = new QLabel(QStringLiteral("Status:"), StatusBar1);
  statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
  // The only panel is also the last one, which reaches to the bar's end.
  statusPanel_->setMinimumWidth(200);
  StatusBar1->addWidget(statusPanel_, 1);
  // The bottom bars stay in place when the window shrinks over the other
  // controls: they lie above them and paint their own background, so nothing
  // shows through.
  for (QWidget* bar : {static_cast<QWidget*>(StatusBar1), static_cast<QWidget*>(StaticText1)}) {
    bar->setAutoFillBackground(true);
    bar->raise();
  }

  setTabOrder(Memo1, CountBtn);
  setTabOrder(CountBtn, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, SearchDirEdt);
  setTabOrder(SearchDirEdt, MaskEdt);
  setTabOrder(MaskEdt, SelectBtn);
  setTabOrder(SelectBtn, NewOnlyChk);
  setTabOrder(NewOnlyChk, DateTimePicker1);
  setTabOrder(DateTimePicker1, SpinEdit1);
  setTabOrder(SpinEdit1, OKBtn);
  setTabOrder(OKBtn, Memo2);
  setTabOrder(Memo2, Memo1);

  for (QWidget* w : {static_cast<QWidget*>(CountBtn), static_cast<QWidget*>(SelectBtn), static_cast<QWidget*>(OKBtn),
                     static_cast<QWidget*>(GroupBox1)})
    w->installEventFilter(this);
}

void TForm1::BindEvents() {
  auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { Guarded(this, [this, handler] { (this->*handler)(); }); });
  };
  bind(CountBtn, &QPushButton::clicked, &TForm1::CountBtnClick);
  bind(SelectBtn, &QPushButton::clicked, &TForm1::SelectBtnClick);
  bind(NewOnlyChk, &QCheckBox::clicked, &TForm1::NewOnlyChkClick);
  bind(StaticText1, &TStaticText::Clicked, &TForm1::StaticText1Click);
  bind(DateTimePicker1, &TDateTimePicker::Changed, &TForm1::FieldChanged);
  bind(SpinEdit1, &TSpinEdit::Changed, &TForm1::FieldChanged);
  bind(OKBtn, &QPushButton::clicked, &TForm1::CountfieldsExit);
  // The group box's exit: the keyboard focus leaving it for another control
  // of this window or for the window itself.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, &TForm1::OnFocusChanged);
}

namespace {

// Swallows the mouse press being delivered now, then removes itself.
class PressEater : public QObject {
 public:
  PressEater() {
    qApp->installEventFilter(this);
    QTimer::singleShot(0, this, [this] { deleteLater(); });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    qApp->removeEventFilter(this);
    return true;
  }
};

// Draws a push button off screen in the looks a mouse click gives it: under
// the pointer, focused, default, pressed and then released. The style keeps
// an image of each look it has drawn, so the click itself draws none anew.
void DrawClickLooks(QPushButton& button) {
  QPixmap canvas(button.size());
  for (const QStyle::StateFlag press : {QStyle::State_Sunken, QStyle::State_Raised}) {
    QStyleOptionButton look;
    look.initFrom(&button);
    look.state |= QStyle::State_MouseOver | QStyle::State_HasFocus | press;
    look.features = QStyleOptionButton::DefaultButton;
    if (button.autoDefault()) look.features |= QStyleOptionButton::AutoDefaultButton;
    look.text = button.text();
    look.iconSize = button.iconSize();
    QPainter painter(&canvas);
    button.style()->drawControl(QStyle::CE_PushButton, &look, &painter, &button);
  }
}

}  // namespace

void TForm1::OnFocusChanged(QWidget* old, QWidget* now) {
  if (closing_ || runFocusMove_ || !old || !now || now->window() != this) return;
  auto inside = [this](QWidget* w) { return w == GroupBox1 || GroupBox1->isAncestorOf(w); };
  if (!inside(old) || inside(now)) return;
  const bool byClick = QGuiApplication::mouseButtons() != Qt::NoButton;
  const bool asks = !OKBtn->isHidden();
  Guarded(this, [this] { CountfieldsExit(); });
  // A click that moved the focus out raised the question; its release went to
  // the question box, so the clicked control must not get the press either,
  // or it would stay held down.
  if (byClick && asks) new PressEater;
}

// What the first run would otherwise make or load for the first time while
// its workers hold every core, done as the window first becomes active.
void TForm1::PrepareFirstRun() {
  host_->MakeQuestionAhead();
  MakeRunControls();
  // The pane's font laid out once with every printable ASCII character.
  QString ascii;
  for (char16_t c = 0x20; c < 0x7f; ++c) ascii += QChar(c);
  QTextLayout layout(ascii, Memo2->font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  // The run's busy cursor and the normal one over its question, read from
  // the cursor theme now: the platform keeps a cursor once it has made it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  QApplication::restoreOverrideCursor();
  QApplication::restoreOverrideCursor();
  DrawClickLooks(*CountBtn);
  // And the memory the first run's workers take.
  const unsigned jobs = countOptions_.Jobs ? countOptions_.Jobs : WorkPool::Cores();
  if (jobs > 1) WarmWorkers(jobs);
}

bool TForm1::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !activated_) {
    // Once per start, also when the load fails.
    activated_ = true;
    const bool result = QWidget::event(e);
    Guarded(this, [this] { FormActivate(); });
    QTimer::singleShot(0, this, [this] { Guarded(this, [this] { PrepareFirstRun(); }); });
    return result;
  }
  return QWidget::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) {
      if (MoveFocusAmongSiblings(static_cast<QWidget*>(watched), key == Qt::Key_Right || key == Qt::Key_Down))
        return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

bool TForm1::MoveFocusAmongSiblings(QWidget* from, bool forward) {
  // The controls of one parent in tab order, whether Tab stops at them or not.
  const QList<QWidget*> formLevel = {Memo1, CountBtn, Edit1, Edit2, SearchDirEdt, MaskEdt, SelectBtn, GroupBox1, Memo2};
  const QList<QWidget*> boxLevel = {DateTimePicker1, SpinEdit1, OKBtn};
  const QList<QWidget*>& ring = formLevel.contains(from) ? formLevel : boxLevel;
  const qsizetype at = ring.indexOf(from);
  if (at < 0) return false;
  for (qsizetype step = 1; step < ring.size(); ++step) {
    QWidget* next = ring[(at + (forward ? step : ring.size() - step)) % ring.size()];
    if (next->isVisible() && next->isEnabled()) {
      next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayOutBottomBars();
}

void TForm1::LayOutBottomBars() {
  StaticText1->setGeometry(0, height() - kFooterHeight, width(), kFooterHeight);
  StatusBar1->setGeometry(0, height() - kFooterHeight - kStatusBarHeight, width(), kStatusBarHeight);
}

void TForm1::closeEvent(QCloseEvent* e) {
  // Closing stops a running count; the window closes once it has ended.
  if (CountRunning()) {
    closeAfterRun_ = true;
    run_->Stop();
    e->ignore();
    return;
  }
  // Closing asks nothing, also with an edit pending.
  closing_ = true;
  QWidget::closeEvent(e);
}

void TForm1::StaticText1Click() { CurrentDesktop().OpenUrl(QUrl(QString::fromLatin1(kFooterAddress))); }

void TForm1::CountBtnClick() {
  if (CountRunning()) return;
  run_.reset();
  // What the last run looked up is no part of this one, also when this one
  // opens no ledger.
  runLedger_.reset();
  runLedgerGeneration_.reset();
  run_ = std::make_unique<BackgroundRun>(this, *host_, countOptions_);
  const std::string folder = S(SearchDirEdt->text());
  connect(run_.get(), &BackgroundRun::Finished, this, [this, folder] {
    SetCountRunning(false);
    runLedger_.reset();
    // An installed window starts where the last run that was not stopped counted.
    if (!run_->StopAsked() && place_ && !place_->Portable && !IniFileName.empty() &&
        ReadLastFolder(IniFileName) != folder)
      Guarded(this, [&] { WriteLastFolder(IniFileName, folder); });
    if (closeAfterRun_) close();
  });
  // The run reads the texts as it starts and nothing can change them before
  // the controls are disabled, still in this call: it need not wait for that.
  run_->Start();
  SetCountRunning(true);
}

bool TForm1::CountRunning() const { return run_ && run_->Running(); }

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
        static_cast<QWidget*>(NewOnlyChk), static_cast<QWidget*>(GroupBox1)})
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

void TForm1::FormActivate() {
  if (!place_) place_ = CurrentSettingsPlace();
  IniFileName = place_->IniFileName;
  std::optional<std::string> last;
  if (!place_->Portable) last = ReadLastFolder(IniFileName);
  SearchDirEdt->setText(Q(last ? *last : place_->StartFolder));
  if (!place_->Portable) EnsureSettingsFolder(IniFileName);
  const SavedValues saved = LoadSavedValues(IniFileName);
  NewOnlyChk->setChecked(ReadNewOnly(IniFileName));
  SavedDate = saved.Date;
  SavedCount = saved.Count;
  // SetSavedValues with the values read, except that the write-back takes the
  // file's values at that moment, so a save made since the read is kept.
  ShowSavedValues(SavedDate, SavedCount);
  const SavedValues now = RewriteSavedValues(IniFileName);
  if (now.Date != SavedDate || now.Count != SavedCount) ShowSavedValues(now.Date, now.Count);
  HideOKBtn();
}

void TForm1::SelectBtnClick() {
  if (SelectFolder(this, LastFolder, "Select folder containing log files")) SearchDirEdt->setText(Q(LastFolder + "/"));
}

void TForm1::FieldChanged() { OKBtn->show(); }

void TForm1::CountfieldsExit() {
  if (!OKBtn->isHidden()) {
    if (AskQuestion(this, QStringLiteral("Saved date and count will be overwritten. OK?"), QuestionButtons::OkCancel)) {
      SetSavedValues(DateTimePicker1->Value(), SpinEdit1->Value());
    } else {
      DateTimePicker1->SetDate(SavedDate);
      SpinEdit1->SetValue(SavedCount);
    }
  }
  HideOKBtn();
}

void TForm1::HideOKBtn() {
  // Hiding the focused button moves the focus on, which may raise the group
  // box's exit inside a running handler: the button is hidden by then, so that
  // nested exit asks nothing. The focus then rests on the window itself.
  const bool hadFocus = OKBtn->hasFocus();
  OKBtn->hide();
  if (hadFocus) setFocus(Qt::OtherFocusReason);
}

void TForm1::ShowSavedValues(DateValue date, int64_t count) {
  SavedDate = date;
  SavedCount = count;
  DateTimePicker1->SetDate(SavedDate);
  SpinEdit1->SetValue(SavedCount);
}

void TForm1::SetSavedValues(DateValue date, int64_t count) {
  ShowSavedValues(date, count);
  WriteSavedValues(IniFileName, SavedDate, SavedCount);
  HideOKBtn();
}

CountedLookup* TForm1::OpenRunLedger() {
  runLedger_.reset();
  runLedgerGeneration_.reset();
  if (!NewOnlyChk->isChecked()) return nullptr;
  // A ledger that cannot be used ends the run with its name in the report.
  runLedger_ = Ledger::OpenExisting(LedgerFileNameFor(IniFileName));
  runLedgerGeneration_ = runLedger_ ? runLedger_->Totals().Generation : 0;
  return runLedger_ ? static_cast<CountedLookup*>(runLedger_.get()) : &noLedger_;
}

void TForm1::NewOnlyChkClick() { WriteNewOnly(IniFileName, NewOnlyChk->isChecked()); }

void TForm1::SaveCountRun(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted) {
  SavedValues written;
  try {
    written = AddRunToSavedValues(IniFileName, LedgerFileNameFor(IniFileName), highDate, totalHits, counted,
                                  runLedgerGeneration_);
  } catch (const SettingsError&) {
    // As for a refused SetSavedValues: the fields and controls take the new
    // values and the "OK" button stays, so they can be confirmed again.
    ShowSavedValues(NewSavedDate(highDate, SavedDate), int64_t(uint64_t(SavedCount) + uint64_t(totalHits)));
    throw;
  }
  ShowSavedValues(written.Date, written.Count);
  HideOKBtn();
}

}  // namespace tv
