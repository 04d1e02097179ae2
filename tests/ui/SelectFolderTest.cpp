// The folder picker behind "Select".
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "tests/support/TempDir.h"
#include "tests/ui/DesktopTest.h"
#include "ui/USelectFolder.h"
#include "ui/U_Tallyvane2.h"

using namespace tv;
using tv::test::FakeDesktop;
using tv::test::NoSlash;
using tv::test::TempDir;

namespace {

// How the dialog looked once open.
struct DialogSeen {
  QString title, status, selected;
  bool okEnabled = false;
  bool modal = false;
  QWidget* owner = nullptr;
};

// Opens the dialog for real (offscreen), notes its state, then lets `act`
// move the selection, and ends it with `accept`.
std::function<int(QDialog&)> Drive(DialogSeen& seen, std::function<void(FolderDialog&)> act, bool accept) {
  // The opening state is noted before `act` runs, so `seen` is unaffected by what `act` selects.
  // `seen` is held by reference and must outlive the queued answer; `act` is held by value and may
  // be null.
  return tv::test::DriveFolderDialog(
      [&seen, act](FolderDialog& dialog) {
        seen.title = dialog.windowTitle();
        seen.status = dialog.StatusText();
        seen.selected = dialog.SelectedPath();
        seen.okEnabled = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
        seen.modal = dialog.isModal();
        seen.owner = dialog.parentWidget();
        if (act) act(dialog);
      },
      accept);
}

}  // namespace

// Qt Test runs all the slots on one object, so the forms built here share one `settings` folder,
// while each test that needs log folders makes its own.
class SelectFolderTest : public tv::test::DesktopTest {
  Q_OBJECT
  TempDir settings;

 private slots:

  // At most one slash goes, and a lone "/" stays: "/var/log//" gives "/var/log/", and "//" gives
  // "/".
  void stripTrailingBackslash_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("root keeps its slash") << "/"
                                          << "/";
    QTest::newRow("double root") << "//"
                                 << "/";
    QTest::newRow("folder") << "/var/log/"
                            << "/var/log";
    QTest::newRow("no slash") << "/var/log"
                              << "/var/log";
    QTest::newRow("one of two") << "/var/log//"
                                << "/var/log/";
    QTest::newRow("relative") << "a/"
                              << "a";
  }
  void stripTrailingBackslash() {
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(NoSlash(text.toStdString()), stripped);
  }

  void cancelOnFirstUseChangesNothing() {
    TForm1 form(nullptr, settings.Path());
    // The field holds a folder, yet the dialog must open with nothing selected: its start comes
    // from LastFolder, not from the typed text.
    form.SearchDirEdt->setText("/typed/");
    DialogSeen seen;
    // The answer has to be queued before the click, which returns only once the modal dialog has
    // been closed; `seen` can then be read at once.
    desktop.answers.push_back(Drive(seen, nullptr, false));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    QCOMPARE(seen.title, QString("Select folder containing log files"));
    QCOMPARE(seen.status, QString());
    QCOMPARE(seen.selected, QString());
    // With no folder selected there is nothing to accept, so OK starts disabled.
    QVERIFY(!seen.okEnabled);
    QVERIFY(seen.modal);
    QCOMPARE(seen.owner, &form);
    QCOMPARE(form.SearchDirEdt->text(), QString("/typed/"));
    QCOMPARE(form.LastFolder, std::string());
  }

  // A dialog opened without a last folder keeps its status line blank even after the selection
  // moves. Opened on a folder, the line follows the selection, as
  // choiceSetsTheFieldAndTheNextStart checks.
  void firstUseStatusLineStaysEmpty() {
    TempDir logs;
    const QString a = QString::fromStdString(logs.MakeDir("a"));
    TForm1 form(nullptr, settings.Path());
    DialogSeen seen;
    QString statusAfterMove;
    desktop.answers.push_back(Drive(
        seen,
        [&](FolderDialog& d) {
          d.SetSelection(NoSlash(a.toStdString()));
          statusAfterMove = d.StatusText();
        },
        true));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    QCOMPARE(statusAfterMove, QString());
    QCOMPARE(form.LastFolder, NoSlash(a.toStdString()).toStdString());
  }

  // Three openings on one form: accept `web`, move to `other` but cancel, then accept without
  // moving. LastFolder must be `web` after each of them.
  void choiceSetsTheFieldAndTheNextStart() {
    TempDir logs;
    const std::string web = StripTrailingBackslash(logs.MakeDir("web"));
    const std::string other = StripTrailingBackslash(logs.MakeDir("other"));
    logs.Write("web/a.log", "GET /vadevid.exe/ HTTP/1.1\n");
    TForm1 form(nullptr, settings.Path());

    DialogSeen first;
    desktop.answers.push_back(Drive(
        first, [&](FolderDialog& d) { d.SetSelection(QString::fromStdString(web)); }, true));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    QCOMPARE(form.LastFolder, web);
    // The two texts differ on purpose: LastFolder is kept without the trailing slash, the field
    // gets one added.
    QCOMPARE(form.SearchDirEdt->text(), QString::fromStdString(web + "/"));

    // Typing a folder does not move where the dialog opens.
    form.SearchDirEdt->setText("/somewhere/else/");
    DialogSeen second;
    QString statusAfterMove;
    desktop.answers.push_back(Drive(
        second,
        [&](FolderDialog& d) {
          d.SetSelection(QString::fromStdString(other));
          statusAfterMove = d.StatusText();
        },
        false));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    QCOMPARE(second.status, QString::fromStdString(web));
    QCOMPARE(second.selected, QString::fromStdString(web));
    QVERIFY(second.okEnabled);
    // Unlike on first use, the status line now follows the selection, although the dialog is
    // cancelled afterwards.
    QCOMPARE(statusAfterMove, QString::fromStdString(other));
    // Cancelled: the field and the next start stay.
    QCOMPARE(form.SearchDirEdt->text(), QString("/somewhere/else/"));
    QCOMPARE(form.LastFolder, web);

    // The chosen folder is where "Count hits" counts.
    DialogSeen third;
    // Nothing is moved here, so OK takes the preselected LastFolder and replaces the typed
    // "/somewhere/else/".
    desktop.answers.push_back(Drive(third, nullptr, true));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    QCOMPARE(form.SearchDirEdt->text(), QString::fromStdString(web + "/"));
    // Queued before the run starts, since the question about saving the new values comes up while
    // the run is finishing.
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::No));
    QTest::mouseClick(form.CountBtn, Qt::LeftButton);
    // The click only starts the run; waiting here lets the event loop finish it before the memo is
    // read.
    QTRY_VERIFY(!form.CountRunning());
    // The name is right-aligned to 62 columns, 57 spaces plus the 5 letters of "a.log"; then come
    // a space and the count padded to 4. The single hit is the request line written to web/a.log
    // above.
    QCOMPARE(form.Memo2->toPlainText().split(u'\n').value(0), QString(57, u' ') + "a.log    1");
  }

  // Stripping leaves "/" alone, and the field gets its slash added without a check for one already
  // there, so the root reads "//" in the field but "/" in LastFolder.
  void rootGetsASecondSlash() {
    TForm1 form(nullptr, settings.Path());
    DialogSeen seen;
    desktop.answers.push_back(Drive(
        seen, [](FolderDialog& d) { d.SetSelection("/"); }, true));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    QCOMPARE(form.LastFolder, std::string("/"));
    QCOMPARE(form.SearchDirEdt->text(), QString("//"));
    DialogSeen next;
    desktop.answers.push_back(Drive(next, nullptr, false));
    QTest::mouseClick(form.SelectBtn, Qt::LeftButton);
    // The next opening starts from LastFolder, so the doubled slash in the field does not reach
    // the dialog.
    QCOMPARE(next.status, QString("/"));
    QCOMPARE(next.selected, QString("/"));
  }

  // SelectFolder strips the caller's string itself, whatever the outcome: false means no choice
  // was made, not that `folder` is untouched.
  void folderTextIsStrippedEvenOnCancel() {
    TempDir logs;
    std::string folder = logs.Path();  // with its trailing "/"
    DialogSeen seen;
    desktop.answers.push_back(Drive(seen, nullptr, false));
    QVERIFY(!SelectFolder(nullptr, folder, "t"));
    QCOMPARE(folder, StripTrailingBackslash(logs.Path()));
    QCOMPARE(seen.selected, QString::fromStdString(folder));
  }

  void longPathsAreTakenWhole() {
    TempDir logs;
    // Each pass nests one more 26-letter folder until the path has at least 300 characters. The
    // length comes from depth because a single name that long would exceed the usual Linux limit
    // of 255 bytes. MakeDir takes names relative to the temp folder, hence the prefix cut off with
    // substr.
    std::string deep = logs.Path();
    while (deep.size() < 300) deep = logs.MakeDir(deep.substr(logs.Path().size()) + "abcdefghijklmnopqrstuvwxyz");
    deep = StripTrailingBackslash(deep);
    std::string folder;
    DialogSeen seen;
    desktop.answers.push_back(Drive(
        seen, [&](FolderDialog& d) { d.SetSelection(QString::fromStdString(deep)); }, true));
    QVERIFY(SelectFolder(nullptr, folder, "t"));
    // Comparing the whole string shows a path cut at any point on its way through the dialog.
    QCOMPARE(folder, deep);
  }
};

QTEST_MAIN(SelectFolderTest)
#include "SelectFolderTest.moc"
