// The fixture of the window test classes: one FakeDesktop installed for the
// whole class and emptied before each test function, so that no box ever opens
// for real and each function sees only its own boxes. Beside it, what the
// window tests share: a window on settings of its own, the folder dialog
// driven from an answer, and small conversions.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "platform/DateText.h"
#include "tests/support/TempDir.h"
#include "tests/support/Throws.h"
#include "tests/ui/FakeDesktop.h"
#include "ui/USelectFolder.h"
#include "ui/U_Tallyvane2.h"

namespace tv::test {

// Shows the window (offscreen) and waits until it is the active one, as a
// user's first look would make it: that activation loads the settings file.
void ShowActive(QWidget& window);

// A day that exists.
inline DateValue Date(int y, int m, int d) { return *MakeDate(y, m, d); }

// A folder path as the folder dialog gives it: without its trailing slash.
inline QString NoSlash(const std::string& path) { return QString::fromStdString(StripTrailingBackslash(path)); }

// A window with its settings file in a folder of the test's own, and a folder
// of its own for logs.
struct TestWindow {
  TempDir settings;
  TempDir logs;
  std::unique_ptr<TForm1> form;

  // Makes the window on `settingsFolder` (its own folder when empty); when
  // `activate`, shows it active, which loads the settings file.
  explicit TestWindow(bool activate = true, const std::string& settingsFolder = {}) { Open(activate, settingsFolder); }
  std::string Ini() const { return settings.Path() + "Tallyvane.ini"; }
  // The settings file's bytes; empty when there is none.
  std::string File() const { return settings.Read("Tallyvane.ini"); }
  // The results pane, a line each.
  QStringList Results() const;
  // Clicks "Count hits" and waits for the run, which works off the event thread.
  void Count();

 protected:
  // For a window whose settings file is written before it is made: the
  // derived constructor calls Open() when the file is ready.
  struct OpenLater {};
  explicit TestWindow(OpenLater) {}
  void Open(bool activate = true, const std::string& settingsFolder = {});
};

// An answer (FakeDesktop::answers) that shows the folder dialog for real
// (offscreen), runs `act` on it unless empty, then accepts or cancels it.
std::function<int(QDialog&)> DriveFolderDialog(std::function<void(FolderDialog&)> act, bool accept);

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
