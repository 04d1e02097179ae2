#include "tests/ui/DesktopTest.h"

#include "ui/Desktop.h"

namespace tv::test {

void ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window)) qWarning("window did not become active");
}

void DesktopTest::initTestCase() { SetDesktop(&desktop); }
void DesktopTest::cleanupTestCase() { SetDesktop(nullptr); }
void DesktopTest::init() { desktop.Reset(); }

}  // namespace tv::test
