// The main window: start-up, controls, the count run in the window, the error
// report and the footer.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "counting/DayHits.h"
#include "counting/Decoders.h"
#include "counting/Scanner.h"
#include "platform/DateText.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/IniFile.h"
#include "state/Settings.h"
#include "tests/Compress.h"
#include "tests/support/TempDir.h"
#include "tests/ui/DesktopTest.h"
#include "ui/AppIcon.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui/HitHistory.h"
#include "ui/U_Tallyvane2.h"

using namespace tv;
using tv::test::Date;
using tv::test::FakeDesktop;
using tv::test::TempDir;

namespace {

// This line contains the start-up value of Edit1, "vadevid.exe/ HTTP", so a run with untouched
// match fields counts it. kOther lacks that text and is dated one day later, 11 October, which
// lets a test tell whether a line that is no hit can move the high date. Expected counts in the
// tests below are simply the number of kHit lines written.
const std::string kHit = "192.0.2.1 - - [10/Oct/2009:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" 200 1\n";
const std::string kOther = "192.0.2.1 - - [11/Oct/2009:13:55:36 -0700] \"GET /index.html HTTP/1.1\" 200 1\n";

// Takes its time over each file, so that a run lasts long enough to be watched.
class SlowScanner : public FileScanner {
 public:
  // The sleep comes on top of a real PlainScanner scan, so the results stay genuine and just the
  // pace changes. With 30 files and two jobs, a full run needs at least 30 / 2 * 60 ms = 900 ms,
  // which leaves time to look at the window or to stop the run.
  ScanResult Scan(ByteSource& source, const MatchTerms& terms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return PlainScanner().Scan(source, terms);
  }
};

// A window with its settings file in a folder of the test's own.
using Window = tv::test::TestWindow;

}  // namespace

class WindowTest : public tv::test::DesktopTest {
  Q_OBJECT

 private slots:

  // The first column is the Qt object name the test looks the control up by. Texts and hints are
  // compared character for character, so a changed caption in the form needs the same change here.
  // An empty text in a row is checked for line edits but means "not checked" for other controls.
  void controlsAtStart_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Label6") << "Label6" << QRect(24, 180, 63, 16) << "Input folder"
                            << "";
    QTest::newRow("SearchDirEdt") << "SearchDirEdt" << QRect(96, 176, 265, 24) << ""
                                  << "Folder conaining files to scan";
    QTest::newRow("SelectBtn") << "SelectBtn" << QRect(368, 176, 75, 25) << "Select"
                               << "";
    QTest::newRow("Label7") << "Label7" << QRect(32, 208, 57, 16) << "File mask"
                            << "";
    QTest::newRow("MaskEdt") << "MaskEdt" << QRect(96, 204, 105, 24) << "*.log"
                             << "File mask selecting files to be scanned";
    QTest::newRow("Label1") << "Label1" << QRect(16, 240, 78, 16) << "Match field 1:"
                            << "";
    QTest::newRow("Edit1") << "Edit1" << QRect(96, 236, 241, 24) << "vadevid.exe/ HTTP"
                           << "Count records continging this string";
    QTest::newRow("Label2") << "Label2" << QRect(16, 272, 78, 16) << "Match field 2:"
                            << "";
    QTest::newRow("Edit2") << "Edit2" << QRect(96, 268, 241, 24) << ""
                           << "2nd required field for counting (may be blank)Option";
    QTest::newRow("CountBtn") << "CountBtn" << QRect(24, 304, 321, 25) << "Count hits"
                              << "";
    QTest::newRow("HistoryBtn") << "HistoryBtn" << QRect(368, 304, 75, 25) << "History"
                                << "The saved hits per day, month or year";
    QTest::newRow("RulesBtn") << "RulesBtn" << QRect(368, 268, 75, 25) << "Rules..."
                              << "Which hits count as downloads: statuses, exclude texts, crawlers, once a day";
    QTest::newRow("RulesLbl") << "RulesLbl" << QRect(24, 333, 440, 16) << ""
                              << "";
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(24, 352, 385, 169) << "Last date and count values"
                               << "";
    QTest::newRow("Label3") << "Label3" << QRect(32, 32, 129, 41) << "Current counter date.  Click set new value."
                            << "";
    QTest::newRow("Label8") << "Label8" << QRect(184, 32, 100, 16) << "Current Hit Count"
                            << "";
    QTest::newRow("DateTimePicker1") << "DateTimePicker1" << QRect(31, 80, 114, 24) << ""
                                     << "Click to change date";
    QTest::newRow("SpinEdit1") << "SpinEdit1" << QRect(184, 80, 105, 26) << "0"
                               << "Change count value";
    QTest::newRow("OKBtn") << "OKBtn" << QRect(120, 120, 75, 25) << "OK"
                           << "";
    // The spacing of this heading is part of the text: 4 letters, 38 spaces and 5 letters, 47
    // characters in all.
    QTest::newRow("Label4") << "Label4" << QRect(600, 24, 207, 16) << "File" + QString(38, u' ') + "Count"
                            << "";
    QTest::newRow("Memo1") << "Memo1" << QRect(16, 16, 361, 137) << ""
                           << "";
    QTest::newRow("Memo2") << "Memo2" << QRect(472, 48, 353, 489) << ""
                           << "";
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 565, 854, 19) << ""
                                << "";
    QTest::newRow("StaticText1") << "StaticText1" << QRect(0, 584, 854, 20) << QString(kFooterText) << "";
  }
  // The window is built but not shown, so the values seen are those of construction, before an
  // activation has loaded the settings.
  void controlsAtStart() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    Window w(false);
    auto* c = w.form->findChild<QWidget*>(name);
    QVERIFY(c);
    // Label3 and StaticText1 are labels too but have a fixed size, so they take the exact
    // comparison in the other branch.
    if (qobject_cast<QLabel*>(c) && name != "Label3" && name != "StaticText1") {
      // Labels keep their place and grow to their text.
      QCOMPARE(c->pos(), geometry.topLeft());
      // The width must also reach the size hint, or a font with wider letters would cut the
      // label's text off while the minimum from the row still held.
      QVERIFY(c->width() >= geometry.width() && c->width() >= c->sizeHint().width());
      QVERIFY(c->height() >= geometry.height());
    } else {
      QCOMPARE(c->geometry(), geometry);
    }
    QCOMPARE(c->toolTip(), hint);
    QString shown;
    if (auto* l = qobject_cast<QLabel*>(c))
      shown = l->text();
    else if (auto* e = qobject_cast<QLineEdit*>(c))
      shown = e->text();
    else if (auto* b = qobject_cast<QPushButton*>(c))
      shown = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(c))
      shown = g->title();
    else if (auto* s = qobject_cast<TSpinEdit*>(c))
      shown = s->Text();
    // For a line edit an empty text is a real expectation, such as Edit2 starting blank. For the
    // picker, the memos and RulesLbl an empty column skips the comparison.
    if (!text.isEmpty() || qobject_cast<QLineEdit*>(c)) QCOMPARE(shown, text);
  }

  // This pins the state before the first activation. Tests that show the window see other values
  // for the folder and the date, because the load replaces them.
  void windowAtStart() {
    Window w(false);
    TForm1& f = *w.form;
    QCOMPARE(f.windowTitle(), QString("Tallyvane V2.0"));
    QCOMPARE(f.size(), QSize(854, 604));
    QCOMPARE(f.pos(), QPoint(263, 139));
    QCOMPARE(f.font().family(), QString("Arial"));
    QCOMPARE(f.font().pixelSize(), 13);
    QVERIFY(f.OKBtn->isHidden());
    QVERIFY(f.RulesLbl->isHidden());
    QCOMPARE(f.StatusPanel()->text(), QString("Status:"));
    // The lines are compared with their trailing spaces, which belong to the text of the memo.
    QCOMPARE(f.Memo1->toPlainText().split(u'\n'),
             QStringList({"A utility to processes a set of log (or other text) files from a ",
                          "selected folder whose file names match a specified mask ",
                          "and counts within each file  with records which contain one ", "or two specified strings.",
                          "", "Small sample log files from Brackenfold are included for testing."}));
    QCOMPARE(f.Memo1->palette().color(QPalette::Base), QColor(255, 255, 221));
    QCOMPARE(f.Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(f.Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(f.Memo2->toPlainText(), QString());
    // This is the picker's initial value. Its date is replaced by the load, but its time of day,
    // 22:08:52, stays in the picker through later date changes, as countAnsweredYes checks.
    QCOMPARE(f.DateTimePicker1->dateTime(), QDateTime(QDate(2009, 7, 24), QTime(22, 8, 52), Qt::UTC));
    QCOMPARE(f.StaticText1->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(f.StaticText1->focusPolicy(), Qt::NoFocus);
    QVERIFY(f.StaticText1->font().bold() && f.StaticText1->font().underline());
    // Creating the window reads no file.
    QVERIFY(!QFile::exists(QString::fromStdString(w.Ini())));
    QCOMPARE(f.SearchDirEdt->text(), QString());
  }

  // The status bar's one panel is 200 wide at least and, being the last
  // panel too, reaches to the bar's end, up to the size grip. Only a shown
  // window has its status bar laid out.
  void statusPanelReachesTheBarsEnd_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("roomToReachTheEnd");
    QTest::newRow("at start") << 854 << true;
    QTest::newRow("wider") << 1000 << true;
    // A bar of 150 cannot hold the panel's minimum of 200, so this row checks just that the panel
    // keeps its width and not where it ends.
    QTest::newRow("narrower than the panel") << 150 << false;
  }
  void statusPanelReachesTheBarsEnd() {
    QFETCH(int, width);
    QFETCH(bool, roomToReachTheEnd);
    Window w;
    QVERIFY(w.form->isVisible());
    if (width != w.form->width()) w.form->resize(width, w.form->height());
    // The resize leads to layout work that arrives as events. Without handling them here the
    // widths below could still be the old ones.
    QCoreApplication::processEvents();
    QCOMPARE(w.form->StatusBar1->width(), width);
    const QLabel* panel = w.form->StatusPanel();
    QVERIFY(panel->isVisible());
    QVERIFY2(panel->width() >= 200, qPrintable(QString::number(panel->width())));
    const auto* grip = w.form->StatusBar1->findChild<QSizeGrip*>();
    // A visible size grip takes up the right end of the bar, so the room for the panel ends at the
    // grip's left edge. Without one it ends at the bar's full width.
    const int end = grip && grip->isVisible() ? grip->x() : w.form->StatusBar1->width();
    if (roomToReachTheEnd) {
      // A negative gap would mean the panel runs under the grip or past the bar. Up to 8 pixels
      // are allowed for spacing in the layout.
      const int gap = end - (panel->x() + panel->width());
      QVERIFY2(gap >= 0 && gap <= 8, qPrintable(QString("panel ends %1 before the bar's end").arg(gap)));
    }
  }

  void applicationIconIsBuiltIn() {
    // Every size the icon theme gets is also inside the program, so the
    // window has its icon before the package is installed, too.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      const QString file = QStringLiteral(":/icons/org.example.tallyvane-%1.png").arg(size);
      // An image that is missing from the resources loads as a null image of size 0 x 0, so this
      // comparison also catches a file left out of the build.
      QCOMPARE(QImage(file).size(), QSize(size, size));
    }
    const QIcon icon = ApplicationIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
  }

  // Both bars are placed from the bottom up: with a height of 700 the footer starts at 700 - 20 =
  // 680 and the status bar at 680 - 19 = 661. The result pane keeps its start-up place and size,
  // so a larger window just gains free space around it.
  void bottomBarsFollowTheWidth() {
    Window w;
    w.form->resize(1000, 700);
    QCOMPARE(w.form->StaticText1->geometry(), QRect(0, 680, 1000, 20));
    QCOMPARE(w.form->StatusBar1->geometry(), QRect(0, 661, 1000, 19));
    QCOMPARE(w.form->Memo2->geometry(), QRect(472, 48, 353, 489));
  }

  // With no settings file present, the load writes one with date 0 and count 0 and fills the
  // folder box with the program's own folder. The window shown by the default constructor has
  // already been activated when the checks begin.
  void firstActivationCreatesTheSettingsFile() {
    Window w;
    TForm1& f = *w.form;
    QCOMPARE(f.focusWidget(), f.Memo1);
    QCOMPARE(f.IniFileName, w.Ini());
    QVERIFY(QFile::exists(QString::fromStdString(w.Ini())));
    const SavedValues onDisk = LoadSavedValues(w.Ini());
    QCOMPARE(onDisk.Date, 0.0);
    QCOMPARE(onDisk.Count, int64_t(0));
    QCOMPARE(f.SearchDirEdt->text(), QString::fromStdString(ExecutableFolder()));
    QVERIFY(f.SearchDirEdt->text().endsWith(u'/'));
    // Day 0 of the saved date values is 30 December 1899, so an unset date appears as that day in
    // the picker.
    QCOMPARE(f.DateTimePicker1->date(), QDate(1899, 12, 30));
    QCOMPARE(f.SpinEdit1->Text(), QString("0"));
    QVERIFY(f.OKBtn->isHidden());
    QVERIFY(desktop.boxes.empty());
  }

  // The place given here is not portable and names a samples folder, unlike the one in most other
  // tests. The first start shows the samples folder, and the second shows the folder counted in
  // between. The tallyvane folder is not made by the test, so the first window has to create it
  // along with the file.
  void installedWindowStartsOnTheLastCountedFolder() {
    TempDir config, samples, logs;
    samples.Write("sample.log", kHit);
    logs.Write("a.log", kHit + kHit);
    const std::string ini = config.Path() + "tallyvane/Tallyvane.ini";
    const SettingsPlace place{ini, false, samples.Path()};
    auto start = [&] {
      auto form = std::make_unique<TForm1>(nullptr, place);
      tv::test::ShowActive(*form);
      return form;
    };
    {
      auto form = start();
      QCOMPARE(form->SearchDirEdt->text(), QString::fromStdString(samples.Path()));
      QVERIFY(QFile::exists(QString::fromStdString(ini)));
      // Lines of the user's own stay, as in every write of the file.
      config.Write("tallyvane/Tallyvane.ini", "; mine\n[General]\nSavedate=12/30/1899\nSavecount=0\n[Other]\nkey=1\n");
      form->SearchDirEdt->setText(QString::fromStdString(logs.Path()));
      QTest::mouseClick(form->CountBtn, Qt::LeftButton);  // "Save new values?" No
      // The run goes on after the click has returned. qWaitFor keeps handling events, which the
      // run needs to finish, and gives up after 20 seconds.
      QVERIFY(QTest::qWaitFor([&] { return !form->CountRunning(); }, 20000));
      QCOMPARE(form->Memo2->toPlainText().count(QStringLiteral("a.log")), 1);
    }
    {
      auto form = start();
      QCOMPARE(form->SearchDirEdt->text(), QString::fromStdString(logs.Path()));
      // The question was answered with No, and the folder is stored all the same: remembering it
      // does not depend on saving the counts.
      QCOMPARE(ReadLastFolder(ini), std::optional<std::string>(logs.Path()));
      const std::string text = config.Read("tallyvane/Tallyvane.ini");
      QVERIFY2(text.starts_with("; mine\n[General]\n"), text.c_str());
      QVERIFY2(text.find("\n[Other]\nkey=1\n") != std::string::npos, text.c_str());
    }
    QCOMPARE(desktop.boxes.size(), size_t(1));  // the question, no error
  }

  // Both windows use the same settings folder, one after the other. A counted folder leaves no
  // entry in that file, so the second window falls back to the program's own folder.
  void portableWindowKeepsNoLastFolder() {
    Window w;
    w.logs.Write("a.log", kHit);
    w.form->SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    w.Count();
    QCOMPARE(ReadLastFolder(w.Ini()), std::optional<std::string>());
    Window again(true, w.settings.Path());
    QCOMPARE(again.form->SearchDirEdt->text(), QString::fromStdString(ExecutableFolder()));
  }

  // The load runs once; each later activation shows what the file holds now.
  void activationLoadsOnceAndShowsTheFileEachTime() {
    Window w(false);
    // The file is written before the first activation, so the load finds 41 and has no reason to
    // create a file with zeros.
    WriteSavedValues(w.Ini(), Date(2009, 6, 30), 41);
    w.form->show();
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QCOMPARE(w.form->SavedCount, int64_t(41));
    QCOMPARE(w.form->DateTimePicker1->date(), QDate(2009, 6, 30));
    QCOMPARE(w.form->SpinEdit1->Text(), QString("41"));

    // The typed folder tells the two kinds of activation apart. If the load ran a second time it
    // would overwrite "/typed/", while the date and count must change from 41 to 99.
    w.form->SearchDirEdt->setText("/typed/");
    WriteSavedValues(w.Ini(), Date(2010, 1, 1), 99);
    // Moving the activation to another window and back is what produces the second activation
    // event. Each wait matters, because window activation is not complete when the call returns.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QCOMPARE(w.form->SearchDirEdt->text(), QString("/typed/"));
    QCOMPARE(w.form->SavedCount, int64_t(99));
    QCOMPARE(w.form->SpinEdit1->Text(), QString("99"));
    QCOMPARE(w.form->DateTimePicker1->date(), QDate(2010, 1, 1));
    QVERIFY(w.form->OKBtn->isHidden());
  }

  // A save from anywhere shows in the box while it is not being edited.
  void saveFromTheCommandLineShowsAtOnce() {
    Window w;
    TForm1& f = *w.form;
    TempDir jobLogs;
    jobLogs.Write("job.log", "[01/Dec/2009:00:00:00 +0000] vadevid.exe/ HTTP\n");
    // execute blocks until the job has ended, and this thread handles no events meanwhile. The
    // window can react only once QTRY_COMPARE below lets events through, which is why SavedCount
    // is polled and not compared at once.
    const int job = QProcess::execute(TALLYVANE_COUNT_EXE, {"--folder", QString::fromStdString(jobLogs.Path()), "--ini",
                                                            QString::fromStdString(w.Ini()), "--save"});
    QCOMPARE(job, 0);
    const int64_t saved = LoadSavedValues(w.Ini()).Count;
    QTRY_COMPARE(f.SavedCount, saved);
    QCOMPARE(f.SpinEdit1->Text(), QString::number(saved));
    QCOMPARE(f.DateTimePicker1->date(), QDate(2009, 12, 1));
    QVERIFY(f.OKBtn->isHidden());
  }

  // The failed write is reported in one box and the load stops there. The folder box is already
  // filled by then, but the picker still has its initial date of 24 July 2009 and not the 30
  // December 1899 of a completed load.
  void refusedFirstWriteEndsTheLoad() {
    TempDir dir;
    // A folder that does not exist: the settings file cannot be created.
    Window w(true, dir.Path() + "missing/");
    TForm1& f = *w.form;
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text,
             QString::fromStdString("Unable to write to " + dir.Path() + "missing/Tallyvane.ini."));
    QCOMPARE(desktop.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(f.SearchDirEdt->text(), QString::fromStdString(ExecutableFolder()));
    QCOMPARE(f.DateTimePicker1->date(), QDate(2009, 7, 24));
    QCOMPARE(f.SpinEdit1->Text(), QString("0"));
  }

  void tabOrder() {
    Window w;
    TForm1& f = *w.form;
    auto walk = [&](int presses) {
      QStringList seen;
      for (int i = 0; i < presses; ++i) {
        // The key goes to whichever widget has the focus at that moment, because every Tab moves
        // it on. Sending all presses to one widget would not walk the chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
      }
      return seen;
    };
    QCOMPARE(QApplication::focusWidget(), f.Memo1);
    // The chain has 13 stops, so the 14th press arrives at CountBtn again and proves that it
    // closes. OKBtn is missing from the list because a hidden widget takes no focus.
    QCOMPARE(walk(14),
             QStringList({"CountBtn", "Edit1", "Edit2", "SearchDirEdt", "MaskEdt", "SelectBtn", "NewOnlyChk",
                          "HistoryBtn", "RulesBtn", "DateTimePicker1", "SpinEdit1", "Memo2", "Memo1", "CountBtn"}));
    // Once visible, OKBtn comes between SpinEdit1 and Memo2. The step from it to Memo2 leaves the
    // group box, which raises the question, so this short walk also has a dialog in the middle.
    f.OKBtn->show();
    f.SpinEdit1->setFocus();
    QCOMPARE(walk(3), QStringList({"OKBtn", "Memo2", "Memo1"}));
    // Leaving the group box with the button shown asked, and Cancel hid it.
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QVERIFY(f.OKBtn->isHidden());
    f.Memo2->setFocus();
    // Going backwards from Memo2 lands on SpinEdit1, because the button between them has been
    // hidden again.
    QTest::keyClick(f.Memo2, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f.SpinEdit1);
  }

  // "History" lies in free space of the form, clear of every other control,
  // and opens the dialog on the history as the files hold it then.
  void historyButtonOpensTheDialog() {
    Window w;
    TForm1& f = *w.form;
    // Only direct children are compared, since the geometry of a control inside the group box is
    // relative to the group box and could not be compared with the button's. The two bars at the
    // bottom are left out because they are laid out with the window.
    for (QWidget* c : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (c != f.HistoryBtn && c->isVisible() && c != f.StatusBar1 && c != f.StaticText1)
        QVERIFY2(!c->geometry().intersects(f.HistoryBtn->geometry()), qPrintable(c->objectName()));
    // The value is written straight to the file while the window is open, so the dialog shows 42
    // only if it reads the files when it opens.
    WriteSavedValues(w.Ini(), Date(2024, 3, 1), 42);
    QString title, summary;
    // The scripted answer runs while the dialog is open and stands in for the user: it copies what
    // it needs, closes the dialog and hands back the result. The texts must be copied here, as the
    // dialog may be gone once the click returns.
    desktop.answers.push_back([&](QDialog& dialog) {
      title = dialog.windowTitle();
      if (auto* label = dialog.findChild<QLabel*>("Summary")) summary = label->text();
      dialog.reject();
      return dialog.result();
    });
    QTest::mouseClick(f.HistoryBtn, Qt::LeftButton);
    QCOMPARE(title, QString("Hit history"));
    // The count written by hand is the one change the history holds.
    QCOMPARE(summary, QString("Undated: 0  Adjustments: +42 (1 change)  Saved count: 42"));
    QVERIFY(desktop.boxes.empty());
    // By keyboard too: Space on the focused button.
    desktop.answers.push_back([&](QDialog& dialog) {
      title = "again";
      dialog.reject();
      return dialog.result();
    });
    f.HistoryBtn->setFocus();
    QTest::keyClick(f.HistoryBtn, Qt::Key_Space);
    QCOMPARE(title, QString("again"));
  }

  // A year of logs with a known number of hits per day, counted and saved in
  // the window: the "Hit history" dialog shows exactly those numbers per day,
  // month and year.
  void aCountedYearInTheHistoryDialog() {
    Window w;
    TForm1& f = *w.form;
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::map<QString, int64_t> days, months, years;
    std::string plain, packed;
    for (tv::DayNumber day = *tv::ParseIsoDay("2024-01-01"); day <= *tv::ParseIsoDay("2024-12-31"); ++day) {
      // The factor 37 leaves 4 when divided by 11, so the count moves on by 4 modulo 11 from day
      // to day, for example 0, 4, 8, 1. Neighbouring days therefore differ, and a bar shifted by
      // one day would be noticed. A day with 0 hits gets no map entry, so the dialog must leave
      // such days out too.
      const int hits = (day * 37) % 11;
      const tv::CalendarDate d = tv::CalendarDateOf(day);
      const QString iso = QString::fromStdString(tv::IsoDayText(day));
      for (int i = 0; i < hits; ++i) {
        char line[128];
        // A finished line is 76 characters long with its newline, well within the 128 of the
        // buffer. More digits or a longer address in the format would eat into that reserve, and
        // snprintf would then cut the line off without an error.
        std::snprintf(line, sizeof line,
                      "1.2.3.4 - - [%02d/%s/%d:10:00:00 +0100] \"GET /vadevid.exe/ HTTP/1.1\" 200 9\n", d.Day,
                      kMonths[d.Month - 1], d.Year);
        (d.Month <= 6 ? plain : packed) += line;
        ++days[iso];
        // The keys are prefixes of the ISO day: "2024-03-05" gives "2024-03" for the month and
        // "2024" for the year, the form in which the dialog names its bars.
        ++months[iso.left(7)];
        ++years[iso.left(4)];
      }
    }
    // This line matches but has no date, so it counts towards the total without belonging to a
    // day. It is the "Undated: 1" in the summary and the reason the total below starts at 1.
    plain += "vadevid.exe/ HTTP with no stamp\n";
    w.logs.Write("first-half.log", plain);
    // The compressed file still ends in .log, because the run uses the start-up mask *.log and
    // would otherwise pass it over.
    w.logs.Write("second-half.gz.log", tv::test::Compress(tv::Compression::Gzip, packed));
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();
    int64_t total = 1;
    for (const auto& [day, hits] : days) total += hits;
    QCOMPARE(f.SavedCount, total);

    std::map<QString, int64_t> shownDays, shownMonths, shownYears;
    QString summary;
    desktop.answers.push_back([&](QDialog& dialog) {
      auto* history = qobject_cast<tv::HitHistoryDialog*>(&dialog);
      // If another dialog came up, the maps would stay empty and the comparisons below would fail,
      // instead of the test using a null pointer.
      if (!history) return int(QDialog::Rejected);
      // One open dialog is switched through the three periods, so this also checks that a change
      // of period replaces the bars and does not add to the earlier ones.
      history->SetPeriod(tv::Period::Day);
      shownDays = history->Bars();
      history->SetPeriod(tv::Period::Month);
      shownMonths = history->Bars();
      history->SetPeriod(tv::Period::Year);
      shownYears = history->Bars();
      summary = history->SummaryText();
      dialog.reject();
      return dialog.result();
    });
    QTest::mouseClick(f.HistoryBtn, Qt::LeftButton);
    QCOMPARE(shownDays, days);
    QCOMPARE(shownMonths, months);
    QCOMPARE(shownYears, years);
    QCOMPARE(summary, QString("Undated: 1  Adjustments: 0 (0 changes)  Saved count: %1").arg(total));
  }

  // Arrow keys follow an order of the form's own and not the positions on the screen: Down from
  // HistoryBtn goes to RulesBtn, although RulesBtn lies above it at y 268 against 304. The group
  // box is a stop of its own there, and its inner controls are not entered.
  void arrowKeysOnButtons() {
    Window w;
    TForm1& f = *w.form;
    f.SelectBtn->setFocus();
    QTest::keyClick(f.SelectBtn, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), f.HistoryBtn);
    QTest::keyClick(f.HistoryBtn, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), f.RulesBtn);
    QTest::keyClick(f.RulesBtn, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), f.GroupBox1);
    QTest::keyClick(f.GroupBox1, Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), f.Memo2);
    f.GroupBox1->setFocus();
    QTest::keyClick(f.GroupBox1, Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), f.RulesBtn);
    QTest::keyClick(f.RulesBtn, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), f.HistoryBtn);
    QTest::keyClick(f.HistoryBtn, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), f.SelectBtn);
    QTest::keyClick(f.SelectBtn, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), f.MaskEdt);
    f.CountBtn->setFocus();
    QTest::keyClick(f.CountBtn, Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), f.Memo1);

    // Inside the group box the arrows stay among its controls and wrap round. OKBtn is the last of
    // the three, so Right goes to the picker at the beginning and Left to the number box before
    // it. It has to be shown first, or it could not take the focus.
    f.OKBtn->show();
    f.OKBtn->setFocus();
    QTest::keyClick(f.OKBtn, Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), f.DateTimePicker1);
    f.OKBtn->setFocus();
    QTest::keyClick(f.OKBtn, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), f.SpinEdit1);
  }

  // One window goes through three stops in a row: Escape in the middle of a run, Escape straight
  // after the start, and closing the window. Each must leave the settings file as it was and raise
  // no question, and the first two must leave the window usable for the next run.
  void countRunsOffTheEventThreadAndStops() {
    Window w;
    for (int i = 0; i < 30; ++i) w.logs.Write(std::string("f").append(std::to_string(i)).append(".log"), kHit);
    w.form->SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    RunOptions slow;
    slow.Jobs = 2;
    slow.MakeScanner = [] { return std::make_unique<SlowScanner>(); };
    w.form->SetCountOptions(slow);
    WriteSavedValues(w.Ini(), Date(2009, 1, 1), 5);
    // The copy is taken after the write above and before the first run, so the later comparisons
    // show that stopped runs wrote nothing.
    const std::string before = w.File();

    // Escape: the lines of the files done stay, "Count stopped" follows, nothing is asked.
    QTest::mouseClick(w.form->CountBtn, Qt::LeftButton);
    // The run already counts as running when the click returns, before another event is handled.
    // The controls checked next must be disabled by then, or a second click could change the input
    // of the run.
    QVERIFY(w.form->CountRunning());
    QVERIFY(!w.form->CountBtn->isEnabled());
    QVERIFY(!w.form->Edit1->isEnabled());
    QVERIFY(!w.form->GroupBox1->isEnabled());
    QVERIFY(!w.form->HistoryBtn->isEnabled());
    QVERIFY(!w.form->RulesBtn->isEnabled());
    QVERIFY(w.form->RunProgressBar()->isVisible());
    // A run that lasts paints its state, the pane's lines included, soon after it starts.
    QTRY_VERIFY(tv::test::PaintsAll(*w.form) && w.form->CountRunning());
    // Result lines come while the run goes on, and the window takes input meanwhile.
    QTRY_VERIFY(w.Results().size() >= 2 && w.form->CountRunning());
    w.form->Memo1->setFocus();
    QTest::keyClicks(w.form->Memo1, "typed");
    QVERIFY(w.form->Memo1->toPlainText().contains("typed"));
    QVERIFY(w.form->CountRunning());
    QVERIFY(w.form->StatusPanel()->text().startsWith("Status: Checking f"));
    // The key is sent to the form while the focus is in Memo1, and it still has to stop the run.
    QTest::keyClick(w.form.get(), Qt::Key_Escape);
    QTRY_VERIFY(!w.form->CountRunning());
    const QStringList lines = w.Results();
    QCOMPARE(lines.last(), QString("Count stopped"));
    // A finished run would list 30 files before its closing lines. With "Count stopped" as the
    // last line, fewer than 31 lines means that at most 29 files were listed, so the run really
    // ended early.
    QVERIFY(lines.size() < 31);
    QVERIFY(desktop.boxes.empty());
    QCOMPARE(w.File(), before);
    QVERIFY(w.form->CountBtn->isEnabled());
    QVERIFY(w.form->GroupBox1->isEnabled());
    QVERIFY(w.form->RulesBtn->isEnabled());
    QVERIFY(!w.form->RunProgressBar()->isVisible());
    QVERIFY(tv::test::PaintsAll(*w.form));

    // Escape at once, before the window paints anything of the run: it paints again as the run ends.
    QTest::mouseClick(w.form->CountBtn, Qt::LeftButton);
    QTest::keyClick(w.form.get(), Qt::Key_Escape);
    QTRY_VERIFY(!w.form->CountRunning());
    QCOMPARE(w.Results().last(), QString("Count stopped"));
    QVERIFY(tv::test::PaintsAll(*w.form));

    // Closing the window stops the run too, and closes it once the run has ended.
    QTest::mouseClick(w.form->CountBtn, Qt::LeftButton);
    QTRY_VERIFY(w.Results().size() >= 2);
    w.form->close();
    // The window must still be there directly after close, because the run has not wound down yet.
    // It goes away by itself once the run has ended, which the next line waits for.
    QVERIFY(w.form->isVisible());
    QTRY_VERIFY(!w.form->isVisible());
    QVERIFY(!w.form->CountRunning());
    QCOMPARE(w.Results().last(), QString("Count stopped"));
    QVERIFY(desktop.boxes.empty());
    QCOMPARE(w.File(), before);
  }

  // The run finds 2 hits in a.log, and b.txt is ignored by the mask *.log. Added to the saved 5
  // this gives 7, and the high date is 10 October because the line of 11 October is no hit. The
  // question is answered with Yes, so the file, the fields and the controls must all agree
  // afterwards.
  void countAnsweredYes() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", kHit + kOther + kHit);
    w.logs.Write("b.txt", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    WriteSavedValues(w.Ini(), 0, 0);
    f.SetSavedValues(Date(2009, 1, 1), 5);
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();

    // The two paddings differ: the file name ends at column 57 + 5 = 62, the label of the total at
    // 51 + 9 = 60. The number follows after a space in a field of four.
    QCOMPARE(w.Results(),
             QStringList({QString(57, u' ') + "a.log    2", QString(51, u' ') + "All files    2",
                          QString::fromStdString("High date from files: " + ShortDateText(Date(2009, 10, 10)) +
                                                 ", saved date: " + ShortDateText(Date(2009, 1, 1))),
                          "Current hit count is 7, saved hit count is 5"}));
    QCOMPARE(f.StatusPanel()->text(), QString("Status: Checking a.log"));
    QCOMPARE(desktop.boxes.size(), size_t(1));
    const auto& box = desktop.boxes[0];
    QCOMPARE(box.title, QString("Confirm"));
    QCOMPARE(box.text, QString("Save new values?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QStringList({"&Yes", "&No"}));
    QCOMPARE(box.defaultButton, QString("&Yes"));
    QCOMPARE(box.focused, QString("&Yes"));
    QCOMPARE(box.escapeButton, QString("&No"));
    // The box must show the normal arrow even though it opens during a run, and no override cursor
    // may be left over once the run is done.
    QCOMPARE(box.cursor, Qt::ArrowCursor);
    QVERIFY(box.ownerPaints);
    QVERIFY(!QApplication::overrideCursor());

    QCOMPARE(f.SavedCount, int64_t(7));
    QCOMPARE(f.SavedDate, Date(2009, 10, 10));
    QCOMPARE(f.SpinEdit1->Text(), QString("7"));
    QCOMPARE(f.DateTimePicker1->date(), QDate(2009, 10, 10));
    // Saving moves the date but leaves the time of day the picker started with.
    QCOMPARE(f.DateTimePicker1->time(), QTime(22, 8, 52));
    QVERIFY(f.OKBtn->isHidden());
    const SavedValues onDisk = LoadSavedValues(w.Ini());
    QCOMPARE(onDisk.Count, int64_t(7));
    QCOMPARE(onDisk.Date, Date(2009, 10, 10));
  }

  // A command-line save between the window's load and its own save is kept:
  // the window adds its hits to the count in the file and then shows that.
  // Closing the window while its question is open: the answer given is
  // carried out, then the window closes.
  void closingAtTheQuestion() {
    // With Yes the one hit is added, 5 + 1 = 6, and with No the file keeps 5. Both passes have to
    // end with the window closed and the run over.
    for (const bool yes : {true, false}) {
      Window w;
      w.logs.Write("a.log", kHit);
      w.form->SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
      WriteSavedValues(w.Ini(), Date(2009, 1, 1), 5);
      const auto answer = FakeDesktop::Press(yes ? QMessageBox::Yes : QMessageBox::No);
      // The window is closed while the box is still open, and the answer is given after that. This
      // order is what the test is about: the close has to wait for the answer and may not discard
      // it.
      desktop.answers.push_back([&](QDialog& box) {
        w.form->close();
        return answer(box);
      });
      QTest::mouseClick(w.form->CountBtn, Qt::LeftButton);
      QTRY_VERIFY(!w.form->isVisible());
      QVERIFY(!w.form->CountRunning());
      QCOMPARE(desktop.boxes.size(), size_t(1));
      QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(yes ? 6 : 5));
      // The boxes of the first pass are dropped so that the count of one holds for the second pass
      // as well.
      desktop.boxes.clear();
    }
  }

  // The window knows 5, the job raises the file to 6, and the window's own 2 hits make it 8. Had
  // the window saved from the value it knew, the file would hold 7 and the job's hit would be
  // lost.
  void countSaveKeepsACommandLineSaveInBetween() {
    Window w;
    TForm1& f = *w.form;
    f.SetSavedValues(Date(2009, 1, 1), 5);
    w.logs.Write("a.log", kHit + kOther + kHit);
    TempDir jobLogs;
    jobLogs.Write("job.log", "[01/Dec/2009:00:00:00 +0000] vadevid.exe/ HTTP\n");
    const int job = QProcess::execute(TALLYVANE_COUNT_EXE, {"--folder", QString::fromStdString(jobLogs.Path()), "--ini",
                                                            QString::fromStdString(w.Ini()), "--save"});
    QCOMPARE(job, 0);
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(6));

    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();
    // The report shows the values the file holds at the question, the job's save included.
    QCOMPARE(w.Results().last(), QString("Current hit count is 8, saved hit count is 6"));
    const SavedValues onDisk = LoadSavedValues(w.Ini());
    QCOMPARE(onDisk.Count, int64_t(8));
    QCOMPARE(onDisk.Date, Date(2009, 12, 1));  // the job's later date stays
    QCOMPARE(f.SavedCount, int64_t(8));
    QCOMPARE(f.SavedDate, Date(2009, 12, 1));
    QCOMPARE(f.SpinEdit1->Text(), QString("8"));
    QCOMPARE(f.DateTimePicker1->date(), QDate(2009, 12, 1));
    QVERIFY(f.OKBtn->isHidden());
  }

  // "Count only new lines" is kept in the settings file, and a run with it
  // counts only what neither the window nor a job has counted.
  void newOnlyCheckBoxKeepsItsEntryAndCountsNewLinesOnly() {
    QRect where;
    {
      Window w;
      TForm1& f = *w.form;
      where = f.NewOnlyChk->geometry();
      QVERIFY(!f.NewOnlyChk->isChecked());
      QTest::mouseClick(f.NewOnlyChk, Qt::LeftButton);
      QVERIFY(f.NewOnlyChk->isChecked());
      QCOMPARE(IniText(w.settings.Read("Tallyvane.ini")).ReadString("General", "Newonly"),
               std::optional<std::string>("1"));

      w.logs.Write("a.log", kHit + kOther + kHit);
      f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
      desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
      w.Count();
      QCOMPARE(f.SavedCount, int64_t(2));
      // The same lines again, and a job's run over them: nothing new.
      w.Count();
      // The expected line has the label right-aligned in 60 columns and a 0 in 4. value() gives an
      // empty string for a missing index, so a list that is too short fails the comparison and
      // does not crash.
      QCOMPARE(w.Results().value(1), QString("%1 %2").arg("All files", 60).arg(0, 4));
      QCOMPARE(w.Results().value(2), QString("Files skipped as already counted: 1"));
      // The job gets no option for new lines. It takes that setting from the same settings file,
      // and so leaves the count at 2.
      const int job = QProcess::execute(TALLYVANE_COUNT_EXE, {"--folder", QString::fromStdString(w.logs.Path()),
                                                              "--ini", QString::fromStdString(w.Ini()), "--save"});
      QCOMPARE(job, 0);
      QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(2));
      // A line appended is the only one counted.
      w.logs.Write("a.log", kHit + kOther + kHit + kHit);
      desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
      w.Count();
      QCOMPARE(f.SavedCount, int64_t(3));
      // Without it a run counts every line, and its save is not held against
      // what the new-only run before it looked up.
      QTest::mouseClick(f.NewOnlyChk, Qt::LeftButton);
      desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
      w.Count();
      QCOMPARE(f.SavedCount, int64_t(6));
      // The box is ticked again here so that the window built next has an entry to show.
      QTest::mouseClick(f.NewOnlyChk, Qt::LeftButton);
      // The next start shows it on, where it was.
      Window again(true, w.settings.Path());
      QVERIFY(again.form->NewOnlyChk->isChecked());
      QCOMPARE(again.form->NewOnlyChk->geometry(), where);
    }
  }

  // A lost ledger is never taken for a new one: a new-only run reports it
  // before counting anything, and writes nothing.
  void newOnlyRunWithALostLedgerReportsIt() {
    Window w;
    TForm1& f = *w.form;
    QTest::mouseClick(f.NewOnlyChk, Qt::LeftButton);
    w.logs.Write("a.log", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();
    QCOMPARE(f.SavedCount, int64_t(1));
    const std::string ledger = w.settings.Path() + "Tallyvane.ledger";
    // remove returns false for a file that is not there, so this line also proves that the first
    // run had created the ledger.
    QVERIFY(std::filesystem::remove(ledger));
    w.logs.Write("a.log", kHit + kHit);
    const std::string before = w.settings.Read("Tallyvane.ini");
    // The question of the first run is dropped, so the one box counted below is the error and no
    // question came before it.
    desktop.boxes.clear();
    w.Count();
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text,
             QString::fromStdString("The ledger " + ledger + " is missing: the settings file " + w.Ini() +
                                    " shows 1 saves made with it; restore it, or start a new one with --new-ledger."));
    // Neither the settings nor the ledger may be touched. A ledger created here would hide the
    // loss, and the next run would count old lines a second time.
    QCOMPARE(w.settings.Read("Tallyvane.ini"), before);
    QVERIFY(!std::filesystem::exists(ledger));
    QCOMPARE(f.SavedCount, int64_t(1));
  }

  // A held lock fails the window's save with the usual message and writes nothing.
  void countSaveWhileTheFileIsLocked() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    const std::string before = w.settings.Read("Tallyvane.ini");
    QProcess holder;
    // The flock tool takes an exclusive lock on the settings file in another process and keeps it
    // while sleep runs, long enough to cover the whole count.
    holder.start("flock", {QString::fromStdString(w.Ini()), "sleep", "30"});
    QVERIFY(holder.waitForStarted());
    const auto heldElsewhere = [&] {
      const int fd = open(w.Ini().c_str(), O_RDONLY);
      // The probe asks for the lock without waiting, so a refusal means the other process has it.
      // If the probe gets the lock itself, closing the descriptor gives it up again, and the next
      // try starts fresh.
      const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
      close(fd);
      return held;
    };
    // waitForStarted says that the process runs, not that it has the lock already. Without this
    // wait the count could save before the lock is taken.
    QTRY_VERIFY_WITH_TIMEOUT(heldElsewhere(), 10000);
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();
    holder.kill();
    holder.waitForFinished();
    // The first box is the question, which the lock does not prevent. The failure comes with the
    // save after Yes and is the second box.
    QCOMPARE(desktop.boxes.size(), size_t(2));
    QCOMPARE(desktop.boxes[1].text, QString::fromStdString("Unable to write to " + w.Ini() + "."));
    QCOMPARE(w.settings.Read("Tallyvane.ini"), before);
    // The box shows what the file holds: nothing of the run is left to confirm.
    QCOMPARE(f.SavedCount, LoadSavedValues(w.Ini()).Count);
    QCOMPARE(f.SpinEdit1->Text(), QString::number(LoadSavedValues(w.Ini()).Count));
    QVERIFY(f.OKBtn->isHidden());
  }

  void countAnsweredNoChangesNothing() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    const std::string fileBefore = w.settings.Read("Tallyvane.ini");
    w.Count();  // no answer scripted: the box is closed with No
    QCOMPARE(desktop.boxes.size(), size_t(1));
    // The four lines are the one file, the total, the dates and the counts. The second run below
    // must again give 4 and not 8.
    QCOMPARE(w.Results().size(), 4);
    QCOMPARE(f.SavedCount, int64_t(0));
    QCOMPARE(f.SpinEdit1->Text(), QString("0"));
    QCOMPARE(f.DateTimePicker1->date(), QDate(1899, 12, 30));
    QCOMPARE(w.settings.Read("Tallyvane.ini"), fileBefore);

    // A second run clears the first one's lines.
    w.Count();
    QCOMPARE(w.Results().size(), 4);
    QCOMPARE(w.Results().first(), QString(57, u' ') + "a.log    1");
  }

  // Every listed file has been read by the time the run asks: the run's bar
  // is full then, however few progress reports the run made.
  void runBarIsFullAtTheQuestion() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", kHit + kOther);
    w.logs.Write("b.log", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    // These starting values make the checks fail if the question never comes or the bar is not
    // found by its name.
    int value = -1;
    bool shown = false;
    // The bar is read from inside the answer, the one moment when the question is open. The box is
    // then closed with No, so nothing is saved.
    desktop.answers.push_back([&](QDialog& dialog) {
      if (auto* bar = f.findChild<QProgressBar*>("RunProgressBar")) {
        value = bar->value();
        shown = bar->isVisible();
      }
      return FakeDesktop::Press(QMessageBox::No)(dialog);
    });
    w.Count();
    QVERIFY(shown);
    QCOMPARE(value, 1000);
  }

  // A rotated folder of plain and compressed logs: the window shows what the
  // command line prints for it, and the total of the same lines uncompressed.
  void rotatedCompressedFolderShowsWhatTheCommandLinePrints() {
    Window w;
    TempDir flat;
    const std::pair<const char*, Compression> files[] = {
        {"access.log", Compression::None},      {"access.log.1", Compression::None},
        {"access.log.2.gz", Compression::Gzip}, {"access.log.3.zst", Compression::Zstd},
        {"access.log.4.xz", Compression::Xz},   {"access.log.5.bz2", Compression::Bzip2}};
    std::string all;
    int hits = 0;
    for (size_t i = 0; i < std::size(files); ++i) {
      std::string text;
      for (size_t n = 0; n < 40 + 7 * i; ++n) {
        // Every file has its own length and its own share of hits: the first has 40 lines with
        // every second one a hit, so 20, and the second 47 lines with every third, so 16. The six
        // together make 86. A file skipped or read twice therefore changes the total.
        const bool hit = n % (i + 2) == 0;
        text += hit ? kHit : kOther;
        hits += hit;
      }
      all += text;
      w.logs.Write(files[i].first, test::Compress(files[i].second, text));
    }
    flat.Write("access.log", all);
    TForm1& f = *w.form;
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    f.MaskEdt->setText("access.log*");
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::No));
    w.Count();

    const auto printed = [&](const std::string& folder) {
      QProcess job;
      job.start(TALLYVANE_COUNT_EXE, {"--folder", QString::fromStdString(folder), "--mask", "access.log*", "--ini",
                                      QString::fromStdString(w.Ini()), "--no-save"});
      // A failed job just logs a warning here, since a lambda that returns a value cannot use the
      // QtTest checks. The comparison of its output is what fails the test.
      if (!job.waitForFinished(20000) || job.exitCode() != 0) qWarning("the command line failed");
      QString out = QString::fromUtf8(job.readAllStandardOutput());
      // Without this the final newline would give an empty last entry in the split, and the list
      // could not equal the lines of the pane.
      if (out.endsWith(u'\n')) out.chop(1);
      return out.split(u'\n');
    };
    const QStringList shown = w.Results();
    QCOMPARE(shown, printed(w.logs.Path()));
    // The six files take the indexes 0 to 5, so the total is at 6. For the flat folder with its
    // one file it is at 1.
    QCOMPARE(shown.value(6), QString("%1 %2").arg("All files", 60).arg(hits, 4));
    QCOMPARE(printed(flat.Path()).value(1), shown.value(6));
  }

  void emptyFolderLine() {
    Window w;
    w.form->SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    w.form->MaskEdt->setText("");
    w.Count();
    // The mask is empty, so the message has two spaces in a row where its text would stand.
    QCOMPARE(w.Results(),
             QStringList({QString::fromStdString("No files matching mask  found in folder " + w.logs.Path())}));
    QVERIFY(desktop.boxes.empty());
    // A run that ends without asking leaves the window painting its changes.
    QVERIFY(tv::test::PaintsAll(*w.form));
  }

  // A good run comes first so that the pane has lines in it. The failing run must clear these,
  // show one error and leave the saved count alone.
  void failureInARunGoesToTheErrorReport() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    w.Count();
    QCOMPARE(w.Results().size(), 4);

    // The stamp breaks off after the month. The year is read as the four characters after the
    // month and one separator, here the bracket, which gives a space and "vad". The message shows
    // them in capitals although the file has small letters.
    w.logs.Write("a.log", "[01/JAN] vadevid.exe/ http\n");
    // This drops the question from the first run, so that the error is the only box counted.
    desktop.Reset();
    w.Count();
    QCOMPARE(desktop.boxes.size(), size_t(1));
    const auto& box = desktop.boxes[0];
    QCOMPARE(box.title, ApplicationTitle());
    QCOMPARE(box.text, QString("' VAD' is not a valid integer value."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons.size(), 1);
    // The button's text may carry an & as a keyboard mark, which is removed before comparing.
    QCOMPARE(QString(box.buttons[0]).remove(u'&'), QString("OK"));
    QCOMPARE(box.cursor, Qt::ArrowCursor);
    QVERIFY(box.ownerPaints);
    QVERIFY(!QApplication::overrideCursor());
    // The pane was cleared by the run, which then ended in its first file.
    QCOMPARE(f.Memo2->toPlainText(), QString());
    QCOMPARE(f.StatusPanel()->text(), QString("Status: Checking a.log"));
    QCOMPARE(f.SavedCount, int64_t(0));
  }

  void refusedWriteOnYes() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", kHit);
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    QFile::remove(QString::fromStdString(w.Ini()));
    // A folder takes the place of the settings file, so opening it for writing fails whatever
    // rights the user running the test has. Removing the file alone would not do, as the save
    // could simply create it again.
    w.settings.MakeDir("Tallyvane.ini");
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();
    QCOMPARE(desktop.boxes.size(), size_t(2));
    QCOMPARE(desktop.boxes[1].text, QString::fromStdString("Unable to write to " + w.Ini() + "."));
    // The box shows the values the file holds (none: the defaults), not the
    // run's, which could otherwise be confirmed later without what it counted.
    QCOMPARE(f.SavedCount, int64_t(0));
    QCOMPARE(f.SpinEdit1->Text(), QString("0"));
    QVERIFY(f.OKBtn->isHidden());
  }

  void savedValuesOutsideThePickerRange() {
    Window w;
    TForm1& f = *w.form;
    // 3000000000 is above 2147483647, the largest 32-bit signed number, so this fails if the count
    // passes through an int on its way to the box or the file.
    f.SetSavedValues(Date(2009, 3, 4), 3000000000LL);
    QCOMPARE(f.SpinEdit1->Text(), QString("3000000000"));
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(3000000000LL));

    const std::string fileNow = w.settings.Read("Tallyvane.ini");
    // The picker refuses the year 1700. The fields have taken the new values by then, but the
    // number box and the file have not, so the order inside SetSavedValues is fixed by the checks
    // that follow: fields, picker, number box and file.
    QVERIFY_THROW_MSG(f.SetSavedValues(Date(1700, 1, 1), 12), Error, "Failed to set calendar date or time");
    QCOMPARE(f.SavedDate, Date(1700, 1, 1));
    QCOMPARE(f.SavedCount, int64_t(12));
    QCOMPARE(f.DateTimePicker1->date(), QDate(2009, 3, 4));
    QCOMPARE(f.SpinEdit1->Text(), QString("3000000000"));
    QCOMPARE(w.settings.Read("Tallyvane.ini"), fileNow);
  }

  void footerOpensTheAddress() {
    Window w;
    const QString results = w.form->Memo2->toPlainText();
    QTest::mouseClick(w.form->StaticText1, Qt::LeftButton);
    // The fake desktop records the address and the test looks at that record. The click must also
    // leave the focus in Memo1 and the result pane as it was.
    QCOMPARE(desktop.opened, std::vector<QUrl>({QUrl(kFooterAddress)}));
    QCOMPARE(QApplication::focusWidget(), w.form->Memo1);
    QCOMPARE(w.form->Memo2->toPlainText(), results);
    QVERIFY(desktop.boxes.empty());
  }

  // A full stop is added after a letter and after ">", but not after ")" or where one stands
  // already. The last row also shows that tags appear as typed and are not taken as formatting.
  void errorReportText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "File not found"
                            << "File not found.";
    QTest::newRow("paren") << "'[' is an invalid mask at (2)"
                           << "'[' is an invalid mask at (2)";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("markup stays text") << "<b>x</b>"
                                       << "<b>x</b>.";
  }
  void errorReportText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // Guarded runs the function it is given and turns an exception into an error box. The null
    // owner means that the report has to work without a window.
    Guarded(nullptr, [&] { throw FileError(message.toStdString()); });
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text, shown);
    QCOMPARE(desktop.boxes[0].title, ApplicationTitle());
  }
  // bad_alloc is not one of the program's own errors and has no message of its own to show, so a
  // fixed text is expected.
  void errorReportOfAFailedAllocation() {
    Guarded(nullptr, [] { throw std::bad_alloc(); });
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text, QString("Out of memory."));
  }

  // The title is the file name without its folder, cut at its first dot, with the letters after
  // the first in lower case. In "/x.y/tally.vane.bin" the dot of the folder does not count, so the
  // result is "tally".
  void applicationTitle_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/opt/bin/Tallyvane2"
                           << "Tallyvane2";
    QTest::newRow("upper with extension") << "TALLYVANE2.EXE"
                                          << "Tallyvane2";
    QTest::newRow("first dot") << "/x.y/tally.vane.bin"
                               << "tally";
    QTest::newRow("first letter kept") << "tallyVane"
                                       << "tallyvane";
  }
  void applicationTitle() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QCOMPARE(TitleFromExecutableName(file), title);
  }

  // Separators are expected in single quotes, which makes Qt take them as plain text. A two-digit
  // %y still becomes a four-digit year, and %F is spelled out as year, month and day. A separator
  // that is itself an apostrophe is doubled within its quotes, which makes four in a row.
  void pickerFormatFollowsTheShortDateFormat_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("qt");
    QTest::newRow("C") << "%m/%d/%y"
                       << "MM'/'dd'/'yyyy";
    QTest::newRow("de") << "%d.%m.%Y"
                        << "dd'.'MM'.'yyyy";
    QTest::newRow("iso") << "%F"
                         << "yyyy'-'MM'-'dd";
    QTest::newRow("quote") << "%d'%m'%Y"
                           << "dd''''MM''''yyyy";
  }
  void pickerFormatFollowsTheShortDateFormat() {
    QFETCH(QString, pattern);
    QFETCH(QString, qt);
    QCOMPARE(QtDisplayFormat(DateFormatFromLocalePattern(pattern.toStdString())), qt);
  }

  void pickerShowsTheDateTextAndKeepsItsTime() {
    TDateTimePicker picker;
    QSignalSpy changed(&picker, &TDateTimePicker::Changed);
    picker.SetDate(Date(2001, 2, 3));
    QCOMPARE(picker.text(), QString::fromStdString(ShortDateText(Date(2001, 2, 3))));
    QCOMPARE(picker.time(), QTime(22, 8, 52));
    // Setting the date from code must not send Changed, so the signal can be left to changes made
    // by the user.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(std::trunc(picker.Value()), Date(2001, 2, 3));
    // 22:08:52 is 79732 of the day's 86400 seconds, or about 0.9228, so the fraction has to lie
    // between 0.92 and 0.93.
    QVERIFY(picker.Value() > Date(2001, 2, 3) + 0.92 && picker.Value() < Date(2001, 2, 3) + 0.93);
    picker.setDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::UTC));
    // Before day 0 the time counts away from zero: 29 December 1899 is day -1, and 6:00 is a
    // quarter of a day, which gives -1.25 and not -0.75. Cutting off the fraction then still
    // yields the right day, as the next line checks in the other direction.
    QCOMPARE(picker.Value(), -1.25);
    QCOMPARE(QDateFromValue(-1.25), QDate(1899, 12, 29));
  }
};

// The macro supplies main with a QApplication, which the widgets need. The .moc file has to be
// included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
