// Lines added to a multi-line text pane in batches: appending one line at a
// time costs a layout each, more than counting thousands of small files.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

namespace tv {

class PaneLines : public QObject {
  Q_OBJECT
 public:
  // Lines added reach the pane at most `delayMs` later, or at Flush.
  explicit PaneLines(QPlainTextEdit& pane, int delayMs = 50);

  void Add(const QString& line);
  // Every line added is in the pane, with the same text and blocks as if each
  // had been appended on its own.
  void Flush();
  // Empties the pane, lines not yet shown included.
  void Clear();

 private:
  QPlainTextEdit& pane_;
  QStringList pending_;
  QTimer timer_;
};

}  // namespace tv
