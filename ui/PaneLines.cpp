#include "ui/PaneLines.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace tv {

namespace {

// The paragraph separator, unlike a line feed, never merges with a carriage
// return that ends a line, so each line stays the blocks it would have been.
QString Joined(const QStringList& lines) { return lines.join(QChar::ParagraphSeparator); }

// An empty line appended to an empty text leaves it empty: the empty lines
// at the start of `lines` are dropped while `text` is empty.
void DropEmptyStart(QStringList& lines, const QTextDocument& text) {
  if (text.isEmpty())
    while (!lines.isEmpty() && lines.front().isEmpty()) lines.pop_front();
}

// Runs f with the pane's view not repainted meanwhile: a change that moves the
// view to its end then costs no scroll of what it showed before.
// Only the view's own setting is put back: in a window that holds its paints
// meanwhile, the view paints again when the window does.
template <class F>
void Unpainted(QPlainTextEdit& pane, F f) {
  QWidget* view = pane.viewport();
  const bool ownOff = view->testAttribute(Qt::WA_ForceUpdatesDisabled);
  view->setUpdatesEnabled(false);
  f();
  view->setUpdatesEnabled(!ownOff);
}

}  // namespace

PaneLines::PaneLines(QPlainTextEdit& pane, int delayMs) : pane_(pane) {
  timer_.setSingleShot(true);
  timer_.setInterval(delayMs);
  connect(&timer_, &QTimer::timeout, this, &PaneLines::Flush);
  feedTimer_.setSingleShot(true);
  feedTimer_.setInterval(0);
  connect(&feedTimer_, &QTimer::timeout, this, &PaneLines::Feed);
}

PaneLines::~PaneLines() = default;

void PaneLines::Add(const QString& line) {
  pending_.push_back(line);
  if (unshown_ && !feedTimer_.isActive()) feedTimer_.start();
  if (!timer_.isActive()) timer_.start();
}

void PaneLines::Feed() {
  feedTimer_.stop();
  DropEmptyStart(pending_, *unshown_);
  if (pending_.isEmpty()) return;
  QTextCursor end(unshown_.get());
  end.movePosition(QTextCursor::End);
  if (!unshown_->isEmpty()) end.insertBlock();
  end.insertText(Joined(pending_));
  pending_.clear();
}

void PaneLines::Show() {
  Feed();
  std::unique_ptr<QTextDocument> text = std::move(unshown_);
  if (text->isEmpty()) return;
  QTextDocument* shown = pane_.document();
  // The pane frees the document it was made with; one taken over is ours.
  const bool taken = shown->parent() == &pane_;
  // The pane's settings as they are now, changed since the Clear or not:
  // before the layout is set, this costs no layout of the lines. A limit on
  // the blocks drops the first ones, as appending would have.
  text->setDefaultFont(shown->defaultFont());
  text->setDefaultTextOption(shown->defaultTextOption());
  text->setDocumentMargin(shown->documentMargin());
  text->setMaximumBlockCount(shown->maximumBlockCount());
  const bool undo = shown->isUndoRedoEnabled();
  text->setDocumentLayout(new QPlainTextDocumentLayout(text.get()));
  text->setParent(&pane_);
  Unpainted(pane_, [&] {
    pane_.setDocument(text.release());
    pane_.document()->setUndoRedoEnabled(undo);
    // As an append to a shown pane that was empty: the view follows the
    // lines to the end, and the cursor stays at the start.
    if (pane_.isVisible()) pane_.verticalScrollBar()->setValue(pane_.verticalScrollBar()->maximum());
  });
  // Empty since Clear; freed once whatever is under way with it is done.
  if (taken) shown->deleteLater();
}

void PaneLines::Flush() {
  timer_.stop();
  if (unshown_) {
    Show();
    return;
  }
  QTextDocument* doc = pane_.document();
  DropEmptyStart(pending_, *doc);
  if (pending_.isEmpty()) return;
  const bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  Unpainted(pane_, [&] { pane_.appendPlainText(Joined(pending_)); });
  doc->setUndoRedoEnabled(undo);
  pending_.clear();
}

void PaneLines::Clear() {
  timer_.stop();
  feedTimer_.stop();
  pending_.clear();
  pane_.clear();
  unshown_ = std::make_unique<QTextDocument>();
  unshown_->setUndoRedoEnabled(false);
}

}  // namespace tv
