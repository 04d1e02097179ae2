// The main window's saved values: the load as the window first becomes
// active, the values the settings file holds shown as they change, and the
// values typed by hand in the group box.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cinttypes>
#include <optional>
#include <string>

#include "platform/DateText.h"
#include "platform/Text.h"
#include "state/TallyService.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui/RulesDialog.h"
#include "ui/U_Tallyvane2.h"

namespace tv {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const char* const kOverwriteQuestion = "Saved date and count will be overwritten. OK?";

// Asked again when the file changed while the values were typed: the user
// decides with the values it holds now in view.
QString ChangedMeanwhileQuestion(const SavedValues& now) {
  return Q(FormatText("Saved date and count were changed meanwhile to %s and %" PRId64 ". ",
                      ShortDateText(now.Date).c_str(), now.Count)) +
         QString::fromLatin1(kOverwriteQuestion);
}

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

void TForm1::FormActivate() {
  if (!place_) place_ = CurrentSettingsPlace();
  IniFileName = place_->IniFileName;
  tally_ = std::make_shared<TallyService>(IniFileName);
  std::optional<std::string> last;
  if (!place_->Portable) last = Tally().LastFolder();
  SearchDirEdt->setText(Q(last ? *last : place_->StartFolder));
  if (!place_->Portable) EnsureSettingsFolder(IniFileName);
  const SavedValues saved = Tally().Load();
  NewOnlyChk->setChecked(Tally().NewOnly());
  ShowRules();
  // SetSavedValues with the values read, except that the write-back takes the
  // file's values at that moment, so a save made since the read is kept.
  ShowSavedValues(saved.Date, saved.Count);
  const SavedValues now = Tally().Rewrite();
  if (now.Date != SavedDate || now.Count != SavedCount) ShowSavedValues(now.Date, now.Count);
  HideOKBtn();
  WatchSettingsFile();
}

void TForm1::WatchSettingsFile() {
  if (!settingsWatch_) {
    settingsWatch_ = new QFileSystemWatcher(this);
    settingsChanged_ = new QTimer(this);
    settingsChanged_->setSingleShot(true);
    settingsChanged_->setInterval(20);
    connect(settingsChanged_, &QTimer::timeout, this, [this] {
      Guarded(this, [this] {
        WatchSettingsFile();
        // The folder may change for other files too: only a settings file
        // with other bytes than last time is read for its values.
        QFile file(Q(IniFileName));
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
        if (bytes == seenSettings_) return;
        seenSettings_ = bytes;
        ShowRules();
        ShowFileValues();
      });
    });
    // A save replaces the file by a rename, which the folder's watch sees;
    // the file's own watch sees an edit in place.
    connect(settingsWatch_, &QFileSystemWatcher::fileChanged, settingsChanged_, qOverload<>(&QTimer::start));
    connect(settingsWatch_, &QFileSystemWatcher::directoryChanged, settingsChanged_, qOverload<>(&QTimer::start));
  }
  const QString file = Q(IniFileName);
  const QString folder = QFileInfo(file).absolutePath();
  if (!settingsWatch_->directories().contains(folder)) settingsWatch_->addPath(folder);
  // The watch of a replaced file ends with the old file: it is taken up again
  // on the new one.
  if (QFileInfo::exists(file)) {
    settingsWatch_->removePath(file);
    settingsWatch_->addPath(file);
  }
}

TallyService& TForm1::Tally() {
  // Before the first activation, the settings file is not known yet: a run
  // then finds the values 0 and can save them nowhere.
  if (!tally_) tally_ = std::make_shared<TallyService>(IniFileName);
  return *tally_;
}

void TForm1::ShowFileValues() {
  if (IniFileName.empty() || !OKBtn->isHidden()) return;
  SavedValues now;
  try {
    now = Tally().Current();
  } catch (const std::exception&) {
    return;  // the values shown stay; the next save reports the file
  }
  if (now.Date == SavedDate && now.Count == SavedCount) return;
  ShowSavedValues(now.Date, now.Count);
  HideOKBtn();
}

void TForm1::FieldChanged() { OKBtn->show(); }

void TForm1::CountfieldsExit() {
  if (!OKBtn->isHidden()) {
    const DateValue date = DateTimePicker1->Value();
    const int64_t count = SpinEdit1->Value();
    QString question = QString::fromLatin1(kOverwriteQuestion);
    for (;;) {
      if (!AskQuestion(this, question, QuestionButtons::OkCancel)) {
        DateTimePicker1->SetDate(SavedDate);
        SpinEdit1->SetValue(SavedCount);
        break;
      }
      // Written only over the values the edit started from: a save made
      // meanwhile elsewhere is shown and asked about first.
      const SavedValues shown{SavedDate, SavedCount};
      ShowSavedValues(date, count);
      const std::optional<SavedValues> changed = Tally().WriteTyped(shown, date, count);
      if (!changed) break;
      SavedDate = changed->Date;
      SavedCount = changed->Count;
      question = ChangedMeanwhileQuestion(*changed);
    }
  }
  HideOKBtn();
  // A save from elsewhere while the values were being edited shows now.
  ShowFileValues();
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
  Tally().Write(SavedDate, SavedCount);
  HideOKBtn();
}

void TForm1::NewOnlyChkClick() { Tally().SetNewOnly(NewOnlyChk->isChecked()); }

RuleTexts TForm1::KeptRules() { return IniFileName.empty() ? sessionRules_ : Tally().Rules(); }

void TForm1::KeepRules(const RuleTexts& texts) {
  if (IniFileName.empty())
    sessionRules_ = texts;
  else
    Tally().SetRules(texts);
}

void TForm1::ShowRules() {
  RulesLine line;
  try {
    line = DescribeRules(KeptRules());
  } catch (const std::exception&) {
    return;  // the line shown stays; a run reports the file
  }
  const QString full = line.Problem.isEmpty() ? line.Text : line.Text + u'\n' + line.Problem;
  // One line, cut short with "..." where the rules are long; the tip holds it all.
  RulesLbl->setText(RulesLbl->fontMetrics().elidedText(line.Text, Qt::ElideRight, RulesLbl->width()));
  RulesLbl->setToolTip(PlainToolTip(full));
  RulesLbl->setVisible(!line.Text.isEmpty());
}

}  // namespace tv
