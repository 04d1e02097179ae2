#include "ui/Desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>
#include <exception>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

int Desktop::Exec(QDialog& dialog) { return dialog.exec(); }
void Desktop::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }
void Desktop::Beep() { QApplication::beep(); }

namespace {

Desktop* g_desktop = nullptr;

// Message boxes of this program stand in the middle of the screen, not over
// the window.
class CentreOnScreen : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* w = static_cast<QWidget*>(watched);
      if (QScreen* screen = w->screen()) {
        const QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
      }
    }
    return false;
  }
};

// The normal cursor while a box is up, whatever the caller had set.
class NormalCursorScope {
 public:
  NormalCursorScope() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~NormalCursorScope() { QApplication::restoreOverrideCursor(); }
  NormalCursorScope(const NormalCursorScope&) = delete;
  NormalCursorScope& operator=(const NormalCursorScope&) = delete;
};

void PrepareBox(QMessageBox& box, const QString& title, const QString& text, QMessageBox::Icon icon) {
  box.setWindowTitle(title);
  box.setIcon(icon);
  // File names and typed texts end up in messages: never read them as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setWindowModality(Qt::ApplicationModal);
  box.installEventFilter(new CentreOnScreen(&box));
  // A message box sizes itself to its text, so a short text would leave the
  // title cut. A spacer across its grid sets the layout's least width, which
  // the box's own sizing keeps. It comes last: setIcon builds the grid anew.
  // The title comes from the executable's name, which may be of any length:
  // the box stays within the screen.
  int width = TitleBarWidth(title);
  if (const QScreen* screen = box.screen()) width = std::min(width, screen->availableGeometry().width() * 3 / 4);
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

Desktop& CurrentDesktop() {
  static Desktop real;
  return g_desktop ? *g_desktop : real;
}

void SetDesktop(Desktop* desktop) { g_desktop = desktop; }

namespace {

// Makes a box's window now rather than when the box is shown, where the
// platform makes real windows. (On the offscreen platform, a box window made
// ahead keeps the next window shown from becoming active.)
void MakeWindowAhead(QMessageBox& box) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) box.winId();
}

QPushButton* AddButton(QMessageBox& box, QuestionButtons buttons, bool first) {
  const bool yesNo = buttons == QuestionButtons::YesNo;
  if (first) return box.addButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
  return box.addButton(yesNo ? QMessageBox::No : QMessageBox::Cancel);
}

}  // namespace

bool AskQuestion(QWidget* owner, const QString& text, QuestionButtons buttons) {
  return QuestionBox(owner, text, buttons).Ask();
}

QuestionBox::QuestionBox(QWidget* owner, const QString& text, QuestionButtons buttons)
    : text_(text), box_(std::make_unique<QMessageBox>(owner)) {
  QMessageBox& box = *box_;
  PrepareBox(box, QStringLiteral("Confirm"), text, QMessageBox::Question);
  first_ = AddButton(box, buttons, true);
  QPushButton* second = AddButton(box, buttons, false);
  box.setDefaultButton(first_);
  box.setEscapeButton(second);
  first_->setFocus();
  box.ensurePolished();
  MakeWindowAhead(box);
}

QuestionBox::~QuestionBox() = default;

void QuestionBox::DrawAhead() {
  for (QLabel* label : box_->findChildren<QLabel*>()) (void)label->grab();
}

bool QuestionBox::Ask() {
  NormalCursorScope cursor;
  CurrentDesktop().Exec(*box_);
  return box_->clickedButton() == first_;
}

std::optional<QString> AskSaveFileName(QWidget* owner, const QString& title, const QString& filter,
                                       const QString& suffix, const QString& suggested) {
  static QString lastFolder;
  QFileDialog dialog(owner, title, lastFolder, filter);
  dialog.setObjectName(QStringLiteral("SaveFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(suffix);
  dialog.selectFile(suggested);
  NormalCursorScope cursor;
  if (CurrentDesktop().Exec(dialog) != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  lastFolder = QFileInfo(files.front()).absolutePath();
  return files.front();
}

int TitleBarWidth(const QString& title) {
  // Title bars mostly draw the title in a bold font a little larger than the
  // application's; they hold the window icon and up to three buttons, each
  // about as wide as the bar is high.
  QFont font = QApplication::font();
  font.setBold(true);
  if (font.pixelSize() > 0)
    font.setPixelSize(font.pixelSize() * 6 / 5);
  else
    font.setPointSizeF(font.pointSizeF() * 1.2);
  const QFontMetrics metrics(font);
  const int barHeight = metrics.height() * 2;
  return metrics.horizontalAdvance(title) + 4 * barHeight + metrics.averageCharWidth() * 4;
}

QString TitleFromExecutableName(const QString& fileName) {
  QString name = QFileInfo(fileName).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() { return TitleFromExecutableName(QCoreApplication::applicationFilePath()); }

void ShowErrorReport(QWidget* owner, const std::string& message) {
  QMessageBox box(owner);
  PrepareBox(box, ApplicationTitle(), QString::fromStdString(ErrorReportText(message)), QMessageBox::Critical);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  NormalCursorScope cursor;
  CurrentDesktop().Exec(box);
}

void Guarded(QWidget* owner, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowErrorReport(owner, FailureMessage(e));
  } catch (...) {
    ShowErrorReport(owner, "Unknown failure");
  }
}

}  // namespace tv
