/*
 * Builds the main window at fixed coordinates, connects its controls to their handlers and steers
 * its start, arrow-key focus, resizing and closing. Construction goes from the font through
 * BuildControls to BindEvents, each stage using what the one before has made. The settings are
 * left alone until the first activation, which calls FormActivate and queues PrepareFirstRun;
 * later activations show the file's values and rules again. The handlers at the end pass the work
 * to the folder, history and rules dialogs, and a close during a count waits for the run to end.
 */
#include "ui/U_Tallyvane2.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "counting/Defaults.h"
#include "platform/Version.h"
#include "state/TallyService.h"
#include "ui/BackgroundRun.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui/FormRunEvents.h"
#include "ui/HitHistory.h"
#include "ui/RulesDialog.h"
#include "ui/USelectFolder.h"
#include "ui/WindowFont.h"

namespace tv {

// The header's extern declarations give both constants external linkage; const alone would keep
// them private to this unit. The version macro has to be a string literal, since it is joined to
// its neighbours at compile time. The site name stands in the text and again in the address below,
// so a change to one needs the other.
const char* const kFooterText =
    "Tallyvane " TALLYVANE_VERSION " - an offline hit counter for web-server logs - tallyvane.example.org";
const char* const kFooterAddress = "https://tallyvane.example.org/";

namespace {

// Reads the bytes as UTF-8, while the Make helpers read their literals as Latin-1. A text with
// characters beyond Latin-1 has to come through here.
QString Q(const std::string& s) { return QString::fromStdString(s); }

const char* const kHelpText =
    "A utility to processes a set of log (or other text) files from a \n"
    "selected folder whose file names match a specified mask \n"
    "and counts within each file  with records which contain one \n"
    "or two specified strings.\n"
    "\n"
    "Small sample log files from Brackenfold are included for testing.";

// BuildControls places the bottom bars from these sizes: the footer starts at 604 - 20 = 584 and
// the status bar at 584 - 19 = 565.
constexpr int kClientWidth = 854, kClientHeight = 604;
constexpr int kStatusBarHeight = 19, kFooterHeight = 20;

// Left and top count from the parent's corner, not the window's. The parent owns the new widget
// and deletes it, so the form keeps plain pointers.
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
  // The given size is a minimum: a longer text widens the label to the right, possibly under a
  // neighbour, and a shorter one never shrinks it.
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

// The delegated constructor has finished by the time this body runs, so building and binding the
// controls must not depend on place_. An empty folder leaves place_ without a value. Otherwise the
// file name is appended directly, which is why the folder must end in "/".
TForm1::TForm1(QWidget* parent, std::string settingsFolder) : TForm1(parent, SettingsPlace{}) {
  if (settingsFolder.empty())
    place_.reset();
  else
    place_ = SettingsPlace{settingsFolder + kSettingsFileName, true, ExecutableFolder()};
}

TForm1::TForm1(QWidget* parent, SettingsPlace place)
    : QWidget(parent), place_(std::move(place)), host_(std::make_unique<FormRunEvents>(*this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Tallyvane V" TALLYVANE_VERSION));
  // Comes before BuildControls because the children inherit this font and MakeLabel measures its
  // texts with it.
  setFont(WindowFont());
  BuildControls();
  BindEvents();
  // A resize event lays out the bottom bars through their pointers, so the size is set only after
  // BuildControls has created them.
  resize(kClientWidth, kClientHeight);
  move(263, 139);
  Memo1->setFocus();
}

TForm1::~TForm1() {
  // Destroying the controls can move the focus, and the application would then call OnFocusChanged
  // on a form that is half gone.
  disconnect(focusConnection_);
  // Drops the run while the members and controls it may reach through host_ still exist.
  run_.reset();
}

void TForm1::BuildControls() {
  StaticText1 = Make<TStaticText>(this, "StaticText1", 0, kClientHeight - kFooterHeight, kClientWidth, kFooterHeight);
  StaticText1->setText(Q(kFooterText));
  StaticText1->setAlignment(Qt::AlignCenter);
  StaticText1->setCursor(Qt::PointingHandCursor);
  StaticText1->setFocusPolicy(Qt::NoFocus);
  {
    // Starts from the form's own font, so the footer keeps its family and size and differs only in
    // weight and underline.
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
  // Tab moves on to the next control instead of typing a tab character, without which the keyboard
  // could not leave the memo along the tab order.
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
  // Beside the mask, clear of the fields on either side.
  NewOnlyChk = Make<QCheckBox>(this, "NewOnlyChk", 216, 206, 200, 20);
  NewOnlyChk->setText(QStringLiteral("Count only new lines"));
  NewOnlyChk->setToolTip(QStringLiteral("Count only lines not counted before, across appends, rotation and copies"));

  // Right of "Count hits", under "Select": the column of the form's small buttons.
  HistoryBtn = MakeButton(this, "HistoryBtn", 368, 304, "History");
  HistoryBtn->setToolTip(QStringLiteral("The saved hits per day, month or year"));
  // In the same column, right of the second match field.
  RulesBtn = MakeButton(this, "RulesBtn", 368, 268, "Rules...");
  RulesBtn->setToolTip(QStringLiteral("Which hits count as downloads: statuses, exclude texts, crawlers, once a day"));
  // Between "Count hits" and the group box, as wide as the free space there.
  RulesLbl = Make<QLabel>(this, "RulesLbl", 24, 333, 440, 16);
  // Keeps characters such as "<" in a rule's text from being read as markup.
  RulesLbl->setTextFormat(Qt::PlainText);
  RulesLbl->hide();

  GroupBox1 = Make<TGroupBox>(this, "GroupBox1", 24, 352, 385, 169);
  GroupBox1->setTitle(QStringLiteral("Last date and count values"));
  // Children of the group box are placed inside it: the date picker at 31, 80 in a box at 24, 352
  // appears at 55, 432 in the window, and moving the box moves them along.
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
  // A visible OK button marks a pending edit, during which ShowFileValues leaves the fields alone,
  // so the form has to start with it hidden.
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

  // Each call puts its second control right behind its first, so the calls build a chain and
  // depend on their sequence. A new control needs both of its neighbours' calls changed.
  setTabOrder(Memo1, CountBtn);
  setTabOrder(CountBtn, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, SearchDirEdt);
  setTabOrder(SearchDirEdt, MaskEdt);
  setTabOrder(MaskEdt, SelectBtn);
  setTabOrder(SelectBtn, NewOnlyChk);
  setTabOrder(NewOnlyChk, HistoryBtn);
  setTabOrder(HistoryBtn, RulesBtn);
  setTabOrder(RulesBtn, DateTimePicker1);
  setTabOrder(DateTimePicker1, SpinEdit1);
  setTabOrder(SpinEdit1, OKBtn);
  setTabOrder(OKBtn, Memo2);
  setTabOrder(Memo2, Memo1);

  // Only the buttons and the group box give up their arrow keys. The edits, memos, date picker and
  // spin edit are left out because they use the arrows themselves.
  for (QWidget* w :
       {static_cast<QWidget*>(CountBtn), static_cast<QWidget*>(SelectBtn), static_cast<QWidget*>(HistoryBtn),
        static_cast<QWidget*>(RulesBtn), static_cast<QWidget*>(OKBtn), static_cast<QWidget*>(GroupBox1)})
    w->installEventFilter(this);
}

// Each handler runs inside Guarded, because an exception must not escape from a slot into Qt's
// event loop. The lambda takes no arguments, so values such as the checked state of clicked are
// dropped and handlers read the control instead.
void TForm1::BindEvents() {
  auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { Guarded(this, [this, handler] { (this->*handler)(); }); });
  };
  bind(CountBtn, &QPushButton::clicked, &TForm1::CountBtnClick);
  bind(SelectBtn, &QPushButton::clicked, &TForm1::SelectBtnClick);
  // Unlike toggled, clicked is not emitted when code calls setChecked, so setting the box from a
  // saved value does not run the handler.
  bind(NewOnlyChk, &QCheckBox::clicked, &TForm1::NewOnlyChkClick);
  bind(HistoryBtn, &QPushButton::clicked, &TForm1::HistoryBtnClick);
  bind(RulesBtn, &QPushButton::clicked, &TForm1::RulesBtnClick);
  bind(StaticText1, &TStaticText::Clicked, &TForm1::StaticText1Click);
  bind(DateTimePicker1, &TDateTimePicker::Changed, &TForm1::FieldChanged);
  bind(SpinEdit1, &TSpinEdit::Changed, &TForm1::FieldChanged);
  // The OK button calls the exit handler directly, as hitting it keeps the focus within the group
  // box.
  bind(OKBtn, &QPushButton::clicked, &TForm1::CountfieldsExit);
  // The group box's exit: the keyboard focus leaving it for another control
  // of this window or for the window itself.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, &TForm1::OnFocusChanged);
}

bool TForm1::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !activated_) {
    // Once per start, also when the load fails.
    activated_ = true;
    // The base class handles the activation first, and its answer is kept to be returned after the
    // load.
    const bool result = QWidget::event(e);
    Guarded(this, [this] { FormActivate(); });
    // A zero timer fires once control is back in the event loop, so the warm-up does not delay
    // this activation. With the form as context, it is cancelled if the form is destroyed first.
    QTimer::singleShot(0, this, [this] { Guarded(this, [this] { PrepareFirstRun(); }); });
    return result;
  }
  // Each later activation shows the values the file holds now.
  if (e->type() == QEvent::WindowActivate) {
    Guarded(this, [this] { ShowFileValues(); });
    ShowRules();
  }
  return QWidget::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    // The casts hold because the filter is installed on widgets only. Returning true consumes the
    // key, so the button does not also act on it; if no sibling can take the focus, the key takes
    // its normal course.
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
  const QList<QWidget*> formLevel = {Memo1,     CountBtn,   Edit1,    Edit2,     SearchDirEdt, MaskEdt,
                                     SelectBtn, HistoryBtn, RulesBtn, GroupBox1, Memo2};
  const QList<QWidget*> boxLevel = {DateTimePicker1, SpinEdit1, OKBtn};
  // A control outside the form's list is looked up among the group box's controls; one in neither
  // gives -1 below and the focus stays.
  const QList<QWidget*>& ring = formLevel.contains(from) ? formLevel : boxLevel;
  const qsizetype at = ring.indexOf(from);
  if (at < 0) return false;
  for (qsizetype step = 1; step < ring.size(); ++step) {
    // Adding the size less the step keeps the sum from going negative when moving back. With 11
    // controls, back from CountBtn at 1 gives (1 + 10) % 11 = 0, Memo1, and forward from Memo2 at
    // 10 also gives 0. The loop ends before a full turn, so it never lands on the starting
    // control.
    QWidget* next = ring[(at + (forward ? step : ring.size() - step)) % ring.size()];
    if (next->isVisible() && next->isEnabled()) {
      // The Tab reasons make a line edit select its whole text, as it does when reached with Tab.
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

// Repeats the placement from BuildControls for the current size: at height 700 the footer starts
// at 680 and the status bar at 661. The other controls keep their fixed places.
void TForm1::LayOutBottomBars() {
  StaticText1->setGeometry(0, height() - kFooterHeight, width(), kFooterHeight);
  StatusBar1->setGeometry(0, height() - kFooterHeight - kStatusBarHeight, width(), kStatusBarHeight);
}

void TForm1::closeEvent(QCloseEvent* e) {
  // Closing stops a running count; the window closes once it has ended.
  if (CountRunning()) {
    // Set before Stop, so that the end of the run finds the wish to close already noted. Ignoring
    // the event keeps the window open, and another close meanwhile only repeats the request.
    closeAfterRun_ = true;
    run_->Stop();
    e->ignore();
    return;
  }
  // Closing asks nothing, also with an edit pending.
  closing_ = true;
  QWidget::closeEvent(e);
}

// The dialog opens on LastFolder, not on the text in the edit. SelectFolder works on LastFolder
// itself and strips its trailing "/" even on Cancel; the edit changes only on a choice, so
// "/srv/logs" is shown as "/srv/logs/".
void TForm1::SelectBtnClick() {
  if (SelectFolder(this, LastFolder, "Select folder containing log files")) SearchDirEdt->setText(Q(LastFolder + "/"));
}

// The reading is handed over as a function, so the history is fetched when ShowHitHistory calls
// it.
void TForm1::HistoryBtnClick() {
  // Read as the files are now; a history that cannot be read goes to the
  // error report and no dialog opens.
  ShowHitHistory(this, [this] { return Tally().History(); });
}

// The rules line is refreshed whatever the dialog's answer, so it also picks up a change made to
// the file from elsewhere.
void TForm1::RulesBtnClick() {
  // Opened on the rules as the file holds them now; OK writes them whole.
  EditRules(this, KeptRules(), [this](const RuleTexts& texts) { KeepRules(texts); });
  ShowRules();
}

void TForm1::StaticText1Click() { CurrentDesktop().OpenUrl(QUrl(QString::fromLatin1(kFooterAddress))); }

}  // namespace tv
