// Lines added to a multi-line text pane in batches: appending one line at a
// time costs a layout each, more than counting thousands of small files.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

class QPlainTextEdit;
class QTextDocument;

namespace tv {

class PaneLines : public QObject {
  Q_OBJECT
 public:
  // Lines added reach the pane at most `delayMs` later, or at Flush.
  explicit PaneLines(QPlainTextEdit& pane, int delayMs = 50);
  ~PaneLines() override;

  void Add(const QString& line);
  // Every line added is in the pane, with the same text and blocks as if each
  // had been appended on its own. The pane's view follows them to its end if
  // it was there, and none of them can be undone.
  void Flush();
  // Empties the pane, lines not yet shown included.
  void Clear();

 private:
  void Feed();
  void Show();

  QPlainTextEdit& pane_;
  QStringList pending_;
  // After Clear, until the first Flush: the lines go into a text the pane
  // does not show, as the event loop has time, and the pane then takes it
  // over in one step. Inserting thousands of lines into the text on view
  // would cost a layout of its last screen for every batch.
  std::unique_ptr<QTextDocument> unshown_;
  QTimer timer_;
  QTimer feedTimer_;
};

}  // namespace tv
