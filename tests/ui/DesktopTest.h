// The fixture of the window test classes: one FakeDesktop installed for the
// whole class and emptied before each test function, so that no box ever opens
// for real and each function sees only its own boxes.
#pragma once

#include <QObject>
#include <QWidget>
#include <QtTest>
#include <string>

#include "tests/support/Throws.h"
#include "tests/ui/FakeDesktop.h"

namespace tv::test {

// Shows the window (offscreen) and waits until it is the active one, as a
// user's first look would make it: that activation loads the settings file.
void ShowActive(QWidget& window);

class DesktopTest : public QObject {
  Q_OBJECT

 protected:
  FakeDesktop desktop;

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
};

}  // namespace tv::test

// The Qt Test form of EXPECT_THROW_MSG (tests/support/ExpectThrow.h): the
// statement throws that type with exactly that whole message, else the test
// function fails with what was thrown instead.
#define QVERIFY_THROW_MSG(statement, exception, message)                                           \
  do {                                                                                             \
    const std::string tv_throw_mismatch =                                                          \
        ::tv::test::ThrowMismatch<exception>([&] { statement; }, #statement, #exception, message); \
    QVERIFY2(tv_throw_mismatch.empty(), tv_throw_mismatch.c_str());                                \
  } while (false)
