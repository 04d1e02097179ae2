// The window's finish: a font with Arial's widths, the calendar from the
// keyboard, message boxes wide enough for their titles, bottom bars that stay
// readable when the window shrinks, and the folder dialog's icons, font,
// scrolling and hidden folders.
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "state/Settings.h"
#include "tests/support/TempDir.h"
#include "tests/ui/DesktopTest.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui/USelectFolder.h"
#include "ui/U_Tallyvane2.h"

using namespace tv;
using tv::test::DriveFolderDialog;
using tv::test::NoSlash;
using tv::test::TempDir;

namespace {

// A shown, active window with its settings file in a folder of the test's own.
using Window = tv::test::TestWindow;

// The blocks of a text pane that its layout wraps onto more than one line.
QStringList WrappedLines(QPlainTextEdit& pane) {
  QStringList wrapped;
  for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
    if (block.layout()->lineCount() != 1) wrapped << block.text();
  return wrapped;
}

QTreeView* TreeOf(FolderDialog& dialog) { return dialog.findChild<QTreeView*>(QStringLiteral("FolderTree")); }
QFileSystemModel* ModelOf(FolderDialog& dialog) { return qobject_cast<QFileSystemModel*>(TreeOf(dialog)->model()); }

// The names the tree lists under a folder.
QStringList Listed(FolderDialog& dialog, const QString& folder) {
  QFileSystemModel* model = ModelOf(dialog);
  const QModelIndex parent = model->index(folder);
  QStringList names;
  for (int row = 0; row < model->rowCount(parent); ++row) names << model->fileName(model->index(row, 0, parent));
  return names;
}

}  // namespace

class PolishTest : public tv::test::DesktopTest {
  Q_OBJECT

 private slots:

  // The layout was drawn for Arial at 13 px. In Arial or a family with its
  // widths the labels end before their boxes, the help text fits its pane
  // without wrapping or scrolling, and result lines stay on one line each.
  // Run also under a font configuration without the usual family aliases,
  // where the system's own pick for "Arial" is far wider.
  void windowFontHasArialWidths() {
    Window w;
    TForm1& form = *w.form;
    const QFontInfo info(form.font());
    QVERIFY2(info.family() == "Arial" || info.family() == "Liberation Sans", qPrintable(info.family()));
    QCOMPARE(info.pixelSize(), 13);
    QCOMPARE(form.Label6->text(), QString("Input folder"));
    for (QLabel* label : {form.Label1, form.Label2, form.Label6, form.Label7})
      QVERIFY2(label->geometry().right() < form.SearchDirEdt->x(),
               qPrintable(QStringLiteral("%1 ends at %2").arg(label->text()).arg(label->geometry().right())));
    // The lines broken by hand stay whole; only the last sentence runs on.
    const QStringList wrapped = WrappedLines(*form.Memo1);
    QVERIFY2(wrapped.size() <= 1 && (wrapped.isEmpty() || wrapped[0].startsWith("Small sample")),
             qPrintable(wrapped.join(u'|')));
    QCOMPARE(form.Memo1->verticalScrollBar()->maximum(), 0);

    TempDir logs;
    const std::string hit = "192.0.2.1 - - [10/Oct/2009:13:55:36 -0700] \"GET /vadevid.exe/ HTTP/1.1\" 200 1\n";
    logs.Write("brackenfold-2008-common.log", hit);
    logs.Write("brackenfold-2009-06.log", hit + hit);
    form.SearchDirEdt->setText(QString::fromStdString(logs.Path()));
    QTest::mouseClick(form.CountBtn, Qt::LeftButton);  // "Save new values?" No
    QTRY_VERIFY_WITH_TIMEOUT(!form.CountRunning(), 20000);
    QVERIFY(form.Memo2->toPlainText().contains("brackenfold-2008-common.log"));
    QVERIFY2(WrappedLines(*form.Memo2).isEmpty(), qPrintable(WrappedLines(*form.Memo2).join(u'|')));

    // The line of all four rules, with a usual status list, fits whole.
    WriteRules(w.Ini(), RuleTexts{"200,206", {"/favicon.ico", "preview"}, true, "", true});
    QTRY_VERIFY(form.RulesLbl->isVisible());
    QCOMPARE(form.RulesLbl->text(), form.RulesLbl->toolTip());
    QVERIFY2(form.RulesLbl->sizeHint().width() <= form.RulesLbl->width(), qPrintable(form.RulesLbl->text()));
  }

  void calendarOpensFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier) << true;
    QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier) << true;
    QTest::newRow("Down steps the date instead") << int(Qt::Key_Down) << int(Qt::NoModifier) << false;
  }
  void calendarOpensFromTheKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, opens);
    Window w;
    TDateTimePicker* picker = w.form->DateTimePicker1;
    picker->setFocus(Qt::TabFocusReason);
    const QDate before = picker->date();
    QTest::keyClick(picker, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QWidget* popup = QApplication::activePopupWidget();
    QCOMPARE(popup != nullptr, opens);
    if (!opens) {
      QVERIFY(picker->date() != before);
      return;
    }
    QCOMPARE(popup, picker->calendarWidget()->window());
    // The open calendar is worked by the keyboard too: Right, then Enter takes
    // the next day and counts as the user's change.
    QVERIFY(!w.form->OKBtn->isVisible());
    QWidget* inside = QApplication::focusWidget();
    QVERIFY(inside && popup->isAncestorOf(inside));
    QTest::keyClick(inside, Qt::Key_Right);
    QTest::keyClick(inside, Qt::Key_Return);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(picker->date(), before.addDays(1));
    QCOMPARE(picker->time(), QTime(22, 8, 52));
    QVERIFY(w.form->OKBtn->isVisible());
  }

  void messageBoxesAreWideEnoughForTheirTitle_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("error report") << true << "File not found";
    QTest::newRow("question") << false << "OK?";
    QTest::newRow("long question") << false << QString(300, u'x');
  }
  void messageBoxesAreWideEnoughForTheirTitle() {
    QFETCH(bool, error);
    QFETCH(QString, text);
    Window w;
    int width = 0;
    QString title;
    desktop.answers.push_back([&](QDialog& dialog) {
      dialog.show();
      QCoreApplication::processEvents();
      width = dialog.width();
      title = dialog.windowTitle();
      auto& box = static_cast<QMessageBox&>(dialog);
      box.buttons().value(0)->click();
      return box.result();
    });
    if (error)
      ShowErrorReport(w.form.get(), text.toStdString());
    else
      AskQuestion(w.form.get(), text, QuestionButtons::OkCancel);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(title, error ? ApplicationTitle() : QString("Confirm"));
    // Room for the title in the application's font, with the window icon and
    // the title bar's buttons beside it.
    const QFontMetrics metrics(QApplication::font());
    QVERIFY2(TitleBarWidth(title) >= metrics.horizontalAdvance(title) + 4 * metrics.height(),
             qPrintable(QString::number(TitleBarWidth(title))));
    QVERIFY2(width >= TitleBarWidth(title), qPrintable(QStringLiteral("%1 < %2").arg(width).arg(TitleBarWidth(title))));
  }

  void bottomBarsPaintOverTheControls() {
    Window w;
    TForm1& form = *w.form;
    // Shrunk below its size at start, the bars lie over the group box, the
    // "Count hits" button and the results pane.
    form.resize(700, 350);
    QCoreApplication::processEvents();
    for (QWidget* bar : {static_cast<QWidget*>(form.StatusBar1), static_cast<QWidget*>(form.StaticText1)}) {
      QVERIFY(bar->autoFillBackground());
      // Over the results pane, away from the bar's texts and the size grip.
      const QPoint probe(bar == form.StaticText1 ? 650 : 600, bar->geometry().center().y());
      QVERIFY(form.Memo2->geometry().contains(probe));
      QWidget* hit = form.childAt(probe);
      QVERIFY(hit == bar || bar->isAncestorOf(hit));
      const QImage shot = form.grab().toImage();
      const qreal ratio = shot.devicePixelRatio();
      QCOMPARE(shot.pixelColor((QPointF(probe) * ratio).toPoint()), bar->palette().color(bar->backgroundRole()));
    }
    // The controls keep their places above the bars.
    QCOMPARE(form.StatusBar1->geometry(), QRect(0, 350 - 20 - 19, 700, 19));
    QCOMPARE(form.StaticText1->geometry(), QRect(0, 350 - 20, 700, 20));
    QCOMPARE(form.Memo2->geometry(), QRect(472, 48, 353, 489));
  }

  void folderDialogShowsIconsInTheWindowFont() {
    Window w;
    TempDir logs;
    w.form->LastFolder = NoSlash(logs.MakeDir("web")).toStdString();
    QVERIFY(w.form->font() != QApplication::font());
    desktop.answers.push_back(DriveFolderDialog(
        [&](FolderDialog& dialog) {
          QCOMPARE(dialog.font(), w.form->font());
          QCOMPARE(TreeOf(dialog)->font(), w.form->font());
          const QIcon icon = TreeOf(dialog)->currentIndex().data(Qt::DecorationRole).value<QIcon>();
          QVERIFY(!icon.isNull());
          QVERIFY(!icon.pixmap(16).isNull());
        },
        false));
    QTest::mouseClick(w.form->SelectBtn, Qt::LeftButton);
    QVERIFY(desktop.answers.empty());
  }

  void deepFolderIsScrolledWhollyIntoView() {
    Window w;
    TempDir logs;
    std::string deep = logs.Path();
    for (int level = 0; level < 16; ++level) deep = logs.MakeDir(deep.substr(logs.Path().size()) + "folder-level-name");
    const QString target = NoSlash(deep);
    w.form->LastFolder = target.toStdString();
    desktop.answers.push_back(DriveFolderDialog(
        [&](FolderDialog& dialog) {
          QTreeView* tree = TreeOf(dialog);
          QCOMPARE(dialog.SelectedPath(), target);
          // The model reads folders in the background; the dialog follows.
          QTRY_VERIFY2(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())),
                       qPrintable(QStringLiteral("item %1, viewport %2")
                                      .arg(QVariant(tree->visualRect(tree->currentIndex())).toString(),
                                           QVariant(tree->viewport()->rect()).toString())));
          // Deep enough that the view had to scroll sideways.
          QVERIFY(tree->horizontalScrollBar()->value() > 0);
          // Choosing the root brings the start of the tree back.
          dialog.SetSelection("/");
          QTRY_COMPARE(tree->horizontalScrollBar()->value(), 0);
          QCOMPARE(dialog.SelectedPath(), QString("/"));
        },
        false));
    QTest::mouseClick(w.form->SelectBtn, Qt::LeftButton);
    QVERIFY(desktop.answers.empty());
  }

  void hiddenFoldersWhenAsked() {
    Window w;
    TempDir logs;
    const QString top = NoSlash(logs.Path());
    const QString plain = NoSlash(logs.MakeDir("plain"));
    const QString secret = NoSlash(logs.MakeDir(".secret"));
    w.form->LastFolder = plain.toStdString();
    desktop.answers.push_back(DriveFolderDialog(
        [&](FolderDialog& dialog) {
          auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("ShowHidden"));
          QVERIFY(box && box->isVisible() && !box->isChecked());
          QTRY_COMPARE(Listed(dialog, top), QStringList{"plain"});
          QTest::mouseClick(box, Qt::LeftButton);
          QVERIFY(dialog.ShowsHidden());
          QTRY_COMPARE(Listed(dialog, top), (QStringList{".secret", "plain"}));
          // The selection stays.
          QCOMPARE(dialog.SelectedPath(), plain);
          dialog.SetSelection(secret);
        },
        true));
    QTest::mouseClick(w.form->SelectBtn, Qt::LeftButton);
    QCOMPARE(w.form->SearchDirEdt->text(), secret + "/");

    // Opened on a hidden folder, the dialog shows hidden folders from the start.
    desktop.answers.push_back(DriveFolderDialog(
        [&](FolderDialog& dialog) {
          QVERIFY(dialog.ShowsHidden());
          QCOMPARE(dialog.SelectedPath(), secret);
          QCOMPARE(dialog.StatusText(), secret);
          // Hidden again, the hidden folder leaves the list and the selection
          // moves up to the folder holding it.
          dialog.ShowHidden(false);
          QTRY_COMPARE(Listed(dialog, top), QStringList{"plain"});
          QCOMPARE(dialog.SelectedPath(), top);
          QCOMPARE(dialog.StatusText(), top);
        },
        false));
    QTest::mouseClick(w.form->SelectBtn, Qt::LeftButton);
    QVERIFY(desktop.answers.empty());
  }
};

QTEST_MAIN(PolishTest)
#include "PolishTest.moc"
