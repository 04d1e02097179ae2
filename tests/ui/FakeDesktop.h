// A desktop that answers the window's modal boxes from a script and records
// what they looked like, so that no modal loop blocks a test.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <deque>
#include <functional>
#include <vector>

#include "ui/Desktop.h"

namespace tv::test {

// Whether the window and every control in it paint their changes: a control
// left with updates off would show stale content from then on.
inline bool PaintsAll(const QWidget& window) {
  if (!window.updatesEnabled()) return false;
  for (const QWidget* w : window.findChildren<QWidget*>())
    if (w->window() == &window && !w->updatesEnabled()) return false;
  return true;
}

struct BoxSeen {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton, escapeButton, focused;
  Qt::CursorShape cursor = Qt::BitmapCursor;  // the override cursor, BitmapCursor when none
  bool ownerPaints = true;                    // the window behind the box and its controls paint their changes
};

class FakeDesktop : public Desktop {
 public:
  std::vector<BoxSeen> boxes;
  // Each answers one dialog; with none left a box gets its escape button.
  std::deque<std::function<int(QDialog&)>> answers;
  std::vector<QUrl> opened;
  int beeps = 0;

  int Exec(QDialog& dialog) override {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) boxes.push_back(Describe(*box));
    if (answers.empty()) {
      if (auto* box = qobject_cast<QMessageBox*>(&dialog); box && box->escapeButton())
        box->escapeButton()->click();
      else
        dialog.reject();
      return dialog.result();
    }
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer(dialog);
  }
  void OpenUrl(const QUrl& url) override { opened.push_back(url); }
  void Beep() override { ++beeps; }

  // An answer that presses the box's button of that kind.
  static std::function<int(QDialog&)> Press(QMessageBox::StandardButton which) {
    return [which](QDialog& dialog) {
      auto& box = static_cast<QMessageBox&>(dialog);
      box.button(which)->click();
      return box.result();
    };
  }

  void Reset() { *this = FakeDesktop(); }

 private:
  static BoxSeen Describe(QMessageBox& box) {
    BoxSeen seen;
    seen.title = box.windowTitle();
    seen.text = box.text();
    seen.icon = box.icon();
    for (QAbstractButton* b : box.buttons()) seen.buttons << b->text();
    if (box.defaultButton()) seen.defaultButton = box.defaultButton()->text();
    if (box.escapeButton()) seen.escapeButton = box.escapeButton()->text();
    if (auto* f = qobject_cast<QAbstractButton*>(box.focusWidget())) seen.focused = f->text();
    if (const QCursor* c = QApplication::overrideCursor()) seen.cursor = c->shape();
    if (QWidget* owner = box.parentWidget()) seen.ownerPaints = PaintsAll(*owner->window());
    return seen;
  }
};

}  // namespace tv::test
