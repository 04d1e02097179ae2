#include "ui/PaneLines.h"

#include <QPlainTextEdit>

namespace tv {

PaneLines::PaneLines(QPlainTextEdit& pane, int delayMs) : pane_(pane) {
  timer_.setSingleShot(true);
  timer_.setInterval(delayMs);
  connect(&timer_, &QTimer::timeout, this, &PaneLines::Flush);
}

void PaneLines::Add(const QString& line) {
  pending_.push_back(line);
  if (!timer_.isActive()) timer_.start();
}

void PaneLines::Flush() {
  timer_.stop();
  // An empty line appended to an empty pane leaves it empty.
  if (pane_.document()->isEmpty())
    while (!pending_.isEmpty() && pending_.front().isEmpty()) pending_.pop_front();
  if (pending_.isEmpty()) return;
  // The paragraph separator, unlike a line feed, never merges with a carriage
  // return that ends a line, so each line stays the blocks it would have been.
  pane_.appendPlainText(pending_.join(QChar::ParagraphSeparator));
  pending_.clear();
}

void PaneLines::Clear() {
  timer_.stop();
  pending_.clear();
  pane_.clear();
}

}  // namespace tv
