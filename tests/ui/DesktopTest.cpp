/*
 * Makes, shows and drives real windows for the tests, with waits that log a warning and go on when
 * their time runs out, so that it is the caller's own checks that fail.
 */
#include "tests/ui/DesktopTest.h"

#include <QPlainTextEdit>

#include "ui/Desktop.h"

namespace tv::test {

void ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window)) qWarning("window did not become active");
}

QStringList TestWindow::Results() const { return form->Memo2->toPlainText().split(u'\n'); }

void TestWindow::Count() {
  QTest::mouseClick(form->CountBtn, Qt::LeftButton);
  if (!QTest::qWaitFor([this] { return !form->CountRunning(); }, 20000)) qWarning("count did not end");
}

void TestWindow::Open(bool activate, const std::string& settingsFolder) {
  form = std::make_unique<TForm1>(nullptr, settingsFolder.empty() ? settings.Path() : settingsFolder);
  if (activate) ShowActive(*form);
}

std::function<int(QDialog&)> DriveFolderDialog(std::function<void(FolderDialog&)> act, bool accept) {
  return [act = std::move(act), accept](QDialog& d) {
    auto& dialog = static_cast<FolderDialog&>(d);
    dialog.show();
    // Lets the events posted by showing run before act uses the dialog.
    QCoreApplication::processEvents();
    if (act) act(dialog);
    if (accept)
      dialog.accept();
    else
      dialog.reject();
    return dialog.result();
  };
}

void DesktopTest::initTestCase() { SetDesktop(&desktop); }
// The pointer installed is to a member, so it is taken back before the fixture is destroyed.
void DesktopTest::cleanupTestCase() { SetDesktop(nullptr); }
void DesktopTest::init() { desktop.Reset(); }

}  // namespace tv::test
