// The window's hit rules: the "Rules..." dialog and what it keeps in the
// settings file, the line showing the rules in force, and runs counting by them.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <cerrno>
#include <functional>
#include <string>

#include "counting/HitRules.h"
#include "platform/Errors.h"
#include "state/FileReplace.h"
#include "state/Settings.h"
#include "tests/support/DownloadMonth.h"
#include "tests/support/TempDir.h"
#include "tests/ui/DesktopTest.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui/RulesDialog.h"
#include "ui/U_Tallyvane2.h"

using namespace tv;
using tv::test::FakeDesktop;
using tv::test::TempDir;

namespace tv {
// Shown by QCOMPARE when two differ.
char* toString(const RuleTexts& t) {
  QStringList excludes;
  for (const std::string& e : t.Excludes) excludes << QString::fromStdString(e);
  return QTest::toString(QStringLiteral("{status \"%1\", excludes [%2], crawlers %3 \"%4\", once a day %5}")
                             .arg(QString::fromStdString(t.Statuses), excludes.join(u'|'))
                             .arg(t.NoCrawlers)
                             .arg(QString::fromStdString(t.CrawlerList))
                             .arg(t.OnceADay));
}
}  // namespace tv

namespace {

using Window = tv::test::TestWindow;

// An answer that shows the rules dialog (offscreen), runs `act` on it, then
// presses OK or Cancel.
std::function<int(QDialog&)> DriveRules(std::function<void(RulesDialog&)> act, bool ok) {
  return [act = std::move(act), ok](QDialog& d) {
    auto* dialog = qobject_cast<RulesDialog*>(&d);
    if (!dialog) {
      qWarning("not the rules dialog");
      return int(QDialog::Rejected);
    }
    dialog->show();
    QCoreApplication::processEvents();
    if (act) act(*dialog);
    if (dialog->isVisible()) QTest::mouseClick(ok ? dialog->OkBtn() : dialog->CancelBtn(), Qt::LeftButton);
    return dialog->result();
  };
}

void Type(RulesDialog& d, const QString& status, const QString& excludes, bool noCrawlers, bool onceADay) {
  d.StatusEdit()->setText(status);
  d.ExcludeEdit()->setPlainText(excludes);
  d.NoCrawlersChk()->setChecked(noCrawlers);
  d.OnceADayChk()->setChecked(onceADay);
}

// The controls of the form, other than `c`, that a control at `where` would
// lie over.
QStringList Overlapped(TForm1& f, QWidget* c, const QRect& where) {
  QStringList names;
  for (QWidget* other : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (other != c && other->isVisible() && other != f.StatusBar1 && other != f.StaticText1 &&
        other->geometry().intersects(where))
      names << other->objectName();
  return names;
}

std::string RuleErrorOf(const RuleTexts& texts) {
  try {
    MakeRules(texts);
  } catch (const RuleError& e) {
    return e.Message();
  }
  return {};
}

const char* const kBrowser = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
const char* const kCrawler = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

std::string Line(const char* client, const char* day, const char* status, const char* referrer, const char* agent) {
  return std::string(client) + " - - [" + day + "/Oct/2009:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" " + status +
         " 512 \"" + referrer + "\" \"" + agent + "\"\n";
}

// The result lines of a file and of the total.
QString FileLine(const char* name, int hits) { return QStringLiteral("%1 %2").arg(name, 62).arg(hits, 4); }
QString TotalLine(int hits) { return QStringLiteral("%1 %2").arg("All files", 60).arg(hits, 4); }

}  // namespace

class RulesTest : public tv::test::DesktopTest {
  Q_OBJECT

 private slots:

  // OK writes what was typed, the dialog opens on it again, Cancel writes
  // nothing, and all turned off leaves no rule and no line.
  void dialogKeepsTheRulesAndShowsThemAgain() {
    Window w;
    TForm1& f = *w.form;
    QVERIFY(f.RulesLbl->isHidden());
    QVERIFY(f.RulesBtn->isEnabled());
    bool startedEmpty = false;
    QString title;
    desktop.answers.push_back(DriveRules(
        [&](RulesDialog& d) {
          title = d.windowTitle();
          startedEmpty = d.StatusEdit()->text().isEmpty() && d.ExcludeEdit()->toPlainText().isEmpty() &&
                         !d.NoCrawlersChk()->isChecked() && !d.OnceADayChk()->isChecked();
          QVERIFY(!d.StatusEdit()->placeholderText().isEmpty());
          // Blank lines are no texts; any line break parts two.
          Type(d, " 200,206 ", "/favicon.ico\n\n  Preview  \nbot\rspider\u2029   ", true, true);
        },
        true));
    QTest::mouseClick(f.RulesBtn, Qt::LeftButton);
    QVERIFY(desktop.answers.empty());
    QCOMPARE(title, QString("Hit rules"));
    QVERIFY(startedEmpty);
    QVERIFY2(desktop.boxes.empty(), desktop.boxes.empty() ? "" : qPrintable(desktop.boxes[0].text));
    const RuleTexts kept{"200,206", {"/favicon.ico", "Preview", "bot", "spider"}, true, "", true};
    QCOMPARE(ReadRules(w.Ini()), kept);
    QVERIFY(f.RulesLbl->isVisible());
    QCOMPARE(f.RulesLbl->text(), DescribeRules(kept).Text);
    QVERIFY(f.RulesLbl->text().contains("200,206"));
    QVERIFY(f.RulesLbl->text().startsWith("Rules"));

    // Opened again on what the file holds; Cancel keeps it as it was.
    const std::string before = w.File();
    QString status, excludes;
    bool crawlers = false, onceADay = false;
    desktop.answers.push_back(DriveRules(
        [&](RulesDialog& d) {
          status = d.StatusEdit()->text();
          excludes = d.ExcludeEdit()->toPlainText();
          crawlers = d.NoCrawlersChk()->isChecked();
          onceADay = d.OnceADayChk()->isChecked();
          Type(d, "404", "", false, false);
        },
        false));
    QTest::mouseClick(f.RulesBtn, Qt::LeftButton);
    QCOMPARE(status, QString("200,206"));
    QCOMPARE(excludes, QString("/favicon.ico\nPreview\nbot\nspider"));
    QVERIFY(crawlers && onceADay);
    QCOMPARE(w.File(), before);
    QCOMPARE(f.RulesLbl->text(), DescribeRules(kept).Text);

    // By keyboard too, and with everything off no rule is left.
    desktop.answers.push_back(DriveRules([&](RulesDialog& d) { Type(d, "  ", " \n", false, false); }, true));
    f.RulesBtn->setFocus();
    QTest::keyClick(f.RulesBtn, Qt::Key_Space);
    QVERIFY(desktop.answers.empty());
    QCOMPARE(ReadRules(w.Ini()), RuleTexts{});
    QVERIFY(f.RulesLbl->isHidden());
    QVERIFY(desktop.boxes.empty());
    // The other entries of the file stay.
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(0));
  }

  // Texts that make no rule are refused on OK with the rules' own message;
  // the dialog stays open with what was typed, and nothing is written until
  // they are put right.
  void refusedRulesWriteNothing_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("excludes");
    QTest::addColumn<bool>("missingCrawlerList");
    QTest::addColumn<QString>("named");
    QTest::newRow("not a status") << "200,2x"
                                  << "" << false << "2x";
    QTest::newRow("reversed range") << "299-200"
                                    << "" << false << "299-200";
    QTest::newRow("past the statuses") << "1000"
                                       << "" << false << "1000";
    QTest::newRow("an exclude text no line holds") << ""
                                                   << "bot\nbad\x1a"
                                                      "text"
                                                   << false << "";
    QTest::newRow("crawler list missing") << ""
                                          << "" << true << "missing-list.txt";
  }
  void refusedRulesWriteNothing() {
    QFETCH(QString, status);
    QFETCH(QString, excludes);
    QFETCH(bool, missingCrawlerList);
    QFETCH(QString, named);
    Window w;
    TForm1& f = *w.form;
    if (missingCrawlerList) WriteRules(w.Ini(), RuleTexts{"", {}, true, w.settings.Path() + "missing-list.txt", false});
    const std::string before = w.File();
    std::string expected;
    bool stayedOpen = false, keptTyping = false;
    desktop.answers.push_back(DriveRules(
        [&](RulesDialog& d) {
          Type(d, status, excludes, missingCrawlerList, false);
          expected = RuleErrorOf(d.Texts());
          QTest::mouseClick(d.OkBtn(), Qt::LeftButton);
          stayedOpen = d.isVisible() && d.result() != QDialog::Accepted;
          keptTyping = d.StatusEdit()->text() == status && d.ExcludeEdit()->toPlainText() == excludes &&
                       d.NoCrawlersChk()->isChecked() == missingCrawlerList;
          QCOMPARE(w.File(), before);
          // Put right, the same dialog takes them.
          Type(d, "200", "", false, false);
        },
        true));
    QTest::mouseClick(f.RulesBtn, Qt::LeftButton);
    QVERIFY(!expected.empty());
    QVERIFY2(named.isEmpty() || QString::fromStdString(expected).contains(named), expected.c_str());
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(desktop.boxes[0].title, ApplicationTitle());
    QCOMPARE(desktop.boxes[0].text, QString::fromStdString(ErrorReportText(expected)));
    QVERIFY(stayedOpen);
    QVERIFY(keptTyping);
    RuleTexts now = ReadRules(w.Ini());
    now.CrawlerList.clear();  // the file's list is not the dialog's to change
    QCOMPARE(now, (RuleTexts{"200", {}, false, "", false}));
  }

  // A write the system refuses goes to the error report like any other
  // refused write; the dialog stays open with the texts typed, and OK once
  // the system takes the file again writes them.
  void refusedWriteKeepsTheDialogOpen() {
    Window w;
    TForm1& f = *w.form;
    const std::string before = w.File();
    bool stayedOpen = false;
    std::string during;
    desktop.answers.push_back(DriveRules(
        [&](RulesDialog& d) {
          Type(d, "2xx", "bot", false, true);
          SetReplaceFailureForTest([](ReplaceStep step) { return step == ReplaceStep::Rename ? EIO : 0; });
          QTest::keyClick(d.StatusEdit(), Qt::Key_Return);
          SetReplaceFailureForTest(nullptr);
          stayedOpen = d.isVisible() && d.StatusEdit()->text() == "2xx" && d.OnceADayChk()->isChecked();
          during = w.File();
          // Enter presses OK.
          QTest::keyClick(d.StatusEdit(), Qt::Key_Return);
        },
        true));
    QTest::mouseClick(f.RulesBtn, Qt::LeftButton);
    QVERIFY(stayedOpen);
    QCOMPARE(during, before);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text, QString::fromStdString(ErrorReportText("Unable to write to " + w.Ini())));
    QCOMPARE(ReadRules(w.Ini()), (RuleTexts{"2xx", {"bot"}, false, "", true}));
    QVERIFY(f.RulesLbl->isVisible());
  }

  // The line follows the settings file, also when another program writes
  // it: the rules in force, the entries as they are where they make no rule,
  // cut short where long, and nothing when none is on. Neither it nor the
  // button lies over another control.
  void lineFollowsTheSettingsFile() {
    Window w;
    TForm1& f = *w.form;
    QVERIFY(f.RulesLbl->isHidden());
    QCOMPARE(Overlapped(f, f.RulesBtn, f.RulesBtn->geometry()), QStringList());

    const RuleTexts good{"2xx", {"bot"}, false, "", true};
    WriteRules(w.Ini(), good);
    QTRY_VERIFY(f.RulesLbl->isVisible());
    QCOMPARE(f.RulesLbl->text(), DescribeRules(good).Text);
    QVERIFY(f.RulesLbl->text().contains("2xx"));
    QCOMPARE(f.RulesLbl->toolTip(), f.RulesLbl->text());
    QCOMPARE(Overlapped(f, f.RulesLbl, f.RulesLbl->geometry()), QStringList());
    QVERIFY(f.RulesLbl->sizeHint().width() <= f.RulesLbl->width());

    const RuleTexts bad{"2x", {"bot"}, false, "", true};
    WriteRules(w.Ini(), bad);
    QTRY_VERIFY(f.RulesLbl->text().startsWith("Rules not usable"));
    QCOMPARE(f.RulesLbl->text(), QString("Rules not usable: status 2x; 1 exclude text; once a day"));
    QVERIFY(f.RulesLbl->toolTip().contains(QString::fromStdString(RuleErrorOf(bad))));

    // An entry that looks like markup shows as it is.
    WriteRules(w.Ini(), RuleTexts{"<b>200</b>", {}, false, "", false});
    QTRY_VERIFY(f.RulesLbl->text().contains("<b>200</b>"));
    QVERIFY2(f.RulesLbl->toolTip().contains("&lt;b&gt;200&lt;/b&gt;"), qPrintable(f.RulesLbl->toolTip()));
    QCOMPARE(f.RulesLbl->textFormat(), Qt::PlainText);

    RuleTexts longer{"", {}, false, "", false};
    for (int status = 200; status < 300; status += 3) longer.Statuses += std::to_string(status) + ",";
    longer.Statuses += "599";
    WriteRules(w.Ini(), longer);
    QTRY_VERIFY(f.RulesLbl->toolTip().contains("599"));
    QVERIFY(f.RulesLbl->isVisible());
    QVERIFY(!f.RulesLbl->text().contains("599"));
    QVERIFY(f.RulesLbl->sizeHint().width() <= f.RulesLbl->width());
    QCOMPARE(f.RulesLbl->toolTip(), DescribeRules(longer).Text);

    WriteRules(w.Ini(), RuleTexts{});
    QTRY_VERIFY(f.RulesLbl->isHidden());
    QVERIFY(desktop.boxes.empty());
  }

  // Rules in the settings file that cannot be used stop a run before it
  // starts: the error report, no result line, nothing written.
  void unusableRulesStartNoRun() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", Line("192.0.2.1", "10", "200", "-", kBrowser));
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    const RuleTexts bad{"200-", {}, false, "", false};
    WriteRules(w.Ini(), bad);
    const std::string before = w.File();
    QTest::mouseClick(f.CountBtn, Qt::LeftButton);
    QVERIFY(!f.CountRunning());
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text, QString::fromStdString(ErrorReportText(RuleErrorOf(bad))));
    QCOMPARE(f.Memo2->toPlainText(), QString());
    QCOMPARE(w.File(), before);
    QVERIFY(f.CountBtn->isEnabled() && f.RulesBtn->isEnabled());
  }

  // One log with a hit for each rule to leave out, counted in the window:
  // without rules every hit counts and no line is added; with all four the
  // hits that pass count, the line says what each left out, and once saved
  // the visitors of those days count no more.
  void runCountsByTheRules() {
    Window w;
    TForm1& f = *w.form;
    w.logs.Write("a.log", Line("192.0.2.1", "10", "200", "-", kBrowser) +                     // counts
                              Line("192.0.2.1", "10", "206", "-", kBrowser) +                 // a repeat that day
                              Line("192.0.2.2", "10", "404", "-", kBrowser) +                 // by status
                              Line("192.0.2.3", "10", "200", "-", kCrawler) +                 // a crawler
                              Line("192.0.2.4", "10", "200", "http://x/PreView", kBrowser) +  // excluded
                              Line("192.0.2.1", "11", "200", "-", kBrowser) +                 // counts: another day
                              Line("192.0.2.5", "11", "-", "-", kBrowser) +                   // unreadable status
                              Line("192.0.2.1", "10", "200", "-", kBrowser));                 // a repeat that day
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));

    w.Count();  // "Save new values?" No
    QCOMPARE(w.Results().mid(0, 2), QStringList({FileLine("a.log", 8), TotalLine(8)}));
    QVERIFY(!f.Memo2->toPlainText().contains("Left out"));

    WriteRules(w.Ini(), RuleTexts{"200,206", {" preview "}, true, "", true});
    QTRY_VERIFY(f.RulesLbl->isVisible());
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    w.Count();
    QCOMPARE(w.Results().mid(0, 3),
             QStringList({FileLine("a.log", 2), TotalLine(2),
                          "Left out: 1 excluded, 1 by status, 1 crawler, 2 repeats, 1 unreadable"}));
    QCOMPARE(f.SavedCount, int64_t(2));

    // The visitors saved for those days are repeats now: nothing counts, nothing is asked.
    desktop.boxes.clear();
    w.Count();
    QCOMPARE(w.Results().mid(0, 3),
             QStringList({FileLine("a.log", 0), TotalLine(0),
                          "Left out: 1 excluded, 1 by status, 1 crawler, 4 repeats, 1 unreadable"}));
    QVERIFY(desktop.boxes.empty());
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(2));
  }

  // The generated month of downloads counted in the window with each rule
  // alone and all of them: the total, the file lines and the left-out line
  // are the numbers known from what was generated.
  void aGeneratedMonthGivesItsKnownNumbers() {
    using tv::test::CrawlerList;
    using tv::test::DownloadMonth;
    using tv::test::MonthRules;
    Window w;
    TForm1& f = *w.form;
    const DownloadMonth month;
    month.WriteTo(w.logs.Path());
    const std::string ownList = w.logs.Write("own-crawlers.txt", DownloadMonth::OwnCrawlerList());
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    const struct {
      const char* Name;
      RuleTexts Texts;
      MonthRules Rules;
    } kCases[] = {
        {"status 200,206",
         {"200,206", {}, false, "", false},
         {{{200, 200}, {206, 206}}, false, CrawlerList::Off, false}},
        {"status 2xx", {"2xx", {}, false, "", false}, {{{200, 299}}, false, CrawlerList::Off, false}},
        {"exclude", {"", {DownloadMonth::kExclude}, false, "", false}, {{}, true, CrawlerList::Off, false}},
        {"crawlers", {"", {}, true, "", false}, {{}, false, CrawlerList::Installed, false}},
        {"own crawler list", {"", {}, true, ownList, false}, {{}, false, CrawlerList::Own, false}},
        {"once a day", {"", {}, false, "", true}, {{}, false, CrawlerList::Off, true}},
        {"all",
         {"200,206", {DownloadMonth::kExclude}, true, "", true},
         {{{200, 200}, {206, 206}}, true, CrawlerList::Installed, true}},
    };
    for (const auto& c : kCases) {
      WriteRules(w.Ini(), c.Texts);
      const tv::test::MonthCounts want = month.Expect(c.Rules);
      w.Count();  // "Save new values?" No: every case counts the month afresh
      const QStringList lines = w.Results();
      const qsizetype total = lines.indexOf(TotalLine(int(want.Total)));
      QVERIFY2(total >= 0, c.Name);
      QCOMPARE(lines.value(total + 1), QString::fromStdString(LeftOutLine(MakeRules(c.Texts), want.Left)));
      for (const auto& [name, hits] : want.Files)
        QVERIFY2(lines.mid(0, total).contains(FileLine(name.c_str(), int(hits))), c.Name);
    }
  }

  // Without a settings file the rules typed hold for this window only: none
  // is written anywhere, the dialog opens on them again and runs use them.
  void withoutASettingsFileTheRulesLastTheSession() {
    Window w(false);
    TForm1& f = *w.form;
    QVERIFY(f.IniFileName.empty());
    desktop.answers.push_back(DriveRules([&](RulesDialog& d) { Type(d, "404", "", false, false); }, true));
    f.RulesBtnClick();
    QVERIFY(!QFile::exists(QString::fromStdString(w.Ini())));
    QVERIFY(!f.RulesLbl->isHidden());
    QVERIFY(f.RulesLbl->text().contains("404"));
    QString status;
    desktop.answers.push_back(DriveRules([&](RulesDialog& d) { status = d.StatusEdit()->text(); }, false));
    f.RulesBtnClick();
    QCOMPARE(status, QString("404"));

    w.logs.Write("a.log",
                 Line("192.0.2.1", "10", "200", "-", kBrowser) + Line("192.0.2.2", "10", "404", "-", kBrowser));
    f.SearchDirEdt->setText(QString::fromStdString(w.logs.Path()));
    f.CountBtnClick();
    QVERIFY(QTest::qWaitFor([&] { return !f.CountRunning(); }, 20000));
    QCOMPARE(w.Results().mid(0, 3),
             QStringList({FileLine("a.log", 1), TotalLine(1), "Left out: 1 by status, 0 unreadable"}));
    QVERIFY(!QFile::exists(QString::fromStdString(w.Ini())));
  }
};

QTEST_MAIN(RulesTest)
#include "RulesTest.moc"
