// What the window asks of the desktop: modal boxes, the browser, the beep.
// Tests put their own Desktop in place so that no modal loop blocks them.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QMessageBox;
class QPushButton;
class QWidget;

namespace tv {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Runs a modal dialog and returns its result code.
  virtual int Exec(QDialog& dialog);
  virtual void OpenUrl(const QUrl& url);
  virtual void Beep();
};

// The one in use; never null.
Desktop& CurrentDesktop();
// nullptr puts the real one back.
void SetDesktop(Desktop* desktop);

enum class QuestionButtons { YesNo, OkCancel };

// Asks in a box titled "Confirm" with a question icon; true for Yes or OK.
// The first button is focused and default, Escape and closing choose the other.
bool AskQuestion(QWidget* owner, const QString& text, QuestionButtons buttons);

// The box of AskQuestion, made (its window too) before the question is due,
// so that it shows at once when asked.
class QuestionBox {
 public:
  QuestionBox(QWidget* owner, const QString& text, QuestionButtons buttons);
  ~QuestionBox();
  QuestionBox(const QuestionBox&) = delete;
  QuestionBox& operator=(const QuestionBox&) = delete;

  const QString& Text() const { return text_; }
  // Lays the box out and draws its text once off screen, so that its show
  // costs no first layout of the text and no first glyphs of its font. Only
  // the text: buttons drawn ahead would keep icon images drawn for a box that
  // was not yet on screen, a pixel off from what the shown box draws.
  void DrawAhead();
  // Shows the box and waits for the answer, as AskQuestion does; once.
  bool Ask();

 private:
  QString text_;
  std::unique_ptr<QMessageBox> box_;
  QPushButton* first_ = nullptr;
};

// Asks for the name of a file to write, in a save dialog run through the
// desktop, on the folder of the last file chosen; a name without a suffix
// gets `suffix`. nullopt when cancelled.
std::optional<QString> AskSaveFileName(QWidget* owner, const QString& title, const QString& filter,
                                       const QString& suffix, const QString& suggested);

// The width a window needs so that a title bar shows this title whole, beside
// the window's icon and its buttons; the boxes below are never narrower.
int TitleBarWidth(const QString& title);

// The title the error report carries: the executable's name up to its first
// ".", all letters after the first in lower case.
QString TitleFromExecutableName(const QString& fileName);
QString ApplicationTitle();

// The default error report: the message in a box with the application's
// title, an error icon and OK; the text as ErrorReportText gives it.
void ShowErrorReport(QWidget* owner, const std::string& message);

// Runs an event handler so that no exception reaches Qt's event loop: a
// failure ends the handler and goes to the error report.
void Guarded(QWidget* owner, const std::function<void()>& handler);

}  // namespace tv
