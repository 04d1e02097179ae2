// What the window makes, loads or draws once as it first becomes active, so
// that the first run does none of it while its workers hold every core.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>

#include "counting/ParallelRun.h"
#include "counting/WorkPool.h"
#include "ui/FormRunEvents.h"
#include "ui/U_Tallyvane2.h"

namespace tv {

namespace {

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

}  // namespace tv
