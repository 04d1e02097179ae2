// The result pane fed in batches shows what appending each line on its own shows.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

#include "ui/PaneLines.h"

using tv::PaneLines;

namespace {

const QChar kParagraph = QChar::ParagraphSeparator;

// How the lines reach the pane: straight after what it showed, after a Clear
// in one flush (the text built unshown is taken over), or after a Clear with
// the first line flushed alone (taken over, then appended to).
enum class Way { AfterShown, AfterClear, AfterClearInTwo };

}  // namespace

class PaneLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void sameTextAndBlocksAsOneByOne_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("way");
    const QStringList none;
    const QStringList earlier = {"earlier run"};
    // clang-format off
    const QList<QPair<const char*, QStringList>> cases = {
        {"plain lines",            {"a.log    3", "b.log    4", "All files    7"}},
        {"one line",               {"x"}},
        {"empty first line",       {"", "x"}},
        {"only empty lines",       {"", ""}},
        {"empty line between",     {"a", "", "b"}},
        {"carriage return at end", {"a\r", "b"}},
        {"carriage return ahead",  {"a", "\rb"}},
        {"line feed inside",       {"a\nb", "c"}},
        {"line feed at end",       {"a\n", "b"}},
        {"CR LF at end",           {"a\r\n", "b"}},
        {"paragraph separator",    {QString("a") + kParagraph, "b"}},
        {"line separator",         {QString("a") + QChar(QChar::LineSeparator), "b"}},
        {"not UTF-8, replaced",    {QString::fromStdString("caf\xe9.log"), "z"}},
    };
    // clang-format on
    for (const auto& [name, lines] : cases) {
      QTest::addRow("%s, empty pane", name) << none << lines << int(Way::AfterShown);
      QTest::addRow("%s, after a line", name) << earlier << lines << int(Way::AfterShown);
      QTest::addRow("%s, after a clear", name) << earlier << lines << int(Way::AfterClear);
      QTest::addRow("%s, after a clear, in two flushes", name) << earlier << lines << int(Way::AfterClearInTwo);
    }
  }
  void sameTextAndBlocksAsOneByOne() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, lines);
    QFETCH(int, way);
    QPlainTextEdit one, batched;
    for (const QString& line : before) {
      one.appendPlainText(line);
      batched.appendPlainText(line);
    }
    PaneLines pane(batched);
    if (Way(way) != Way::AfterShown) {
      one.clear();
      pane.Clear();
    }
    for (const QString& line : lines) one.appendPlainText(line);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      pane.Add(lines[i]);
      if (i == 0 && Way(way) == Way::AfterClearInTwo) pane.Flush();
    }
    pane.Flush();
    QCOMPARE(batched.toPlainText(), one.toPlainText());
    QCOMPARE(batched.document()->blockCount(), one.document()->blockCount());
    // Flushing again adds nothing.
    pane.Flush();
    QCOMPARE(batched.toPlainText(), one.toPlainText());
  }

  // A pane on screen shows the same after thousands of lines taken over at
  // once as after appending them one by one: the same font and wrapping, the
  // view at the last lines, the cursor at the start. The lines cannot be
  // undone. A second run then shows only its own lines.
  void paneOnScreenShowsWhatAppendingShows() {
    QWidget window;
    // A font of the window's own, which the panes' texts take and a new text does not.
    QFont font = window.font();
    font.setPixelSize(17);
    window.setFont(font);
    QPlainTextEdit* one = new QPlainTextEdit(&window);
    QPlainTextEdit* batched = new QPlainTextEdit(&window);
    for (QPlainTextEdit* edit : {one, batched}) {
      edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      edit->resize(300, 200);
    }
    batched->move(320, 0);
    window.resize(640, 220);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaneLines pane(*batched);
    for (const int run : {1, 2}) {
      one->clear();
      pane.Clear();
      for (int i = 0; i < 3000 / run; ++i) {
        // Long enough to wrap in a 300-pixel pane.
        const QString line = QString("run %1 access-%2.log").arg(run).arg(i).leftJustified(70) + "  7";
        one->appendPlainText(line);
        pane.Add(line);
      }
      pane.Flush();
      QCOMPARE(batched->toPlainText(), one->toPlainText());
      QCOMPARE(batched->document()->defaultFont(), one->document()->defaultFont());
      QCOMPARE(batched->document()->defaultFont().pixelSize(), 17);
      QCOMPARE(batched->document()->defaultTextOption().wrapMode(), one->document()->defaultTextOption().wrapMode());
      QCOMPARE(batched->document()->documentMargin(), one->document()->documentMargin());
      QCOMPARE(batched->verticalScrollBar()->value(), batched->verticalScrollBar()->maximum());
      QVERIFY(batched->verticalScrollBar()->maximum() > 0);
      // The same lines in view, from the top of the pane to its last line.
      for (const QPoint at : {QPoint(4, 4), QPoint(4, 190)})
        QCOMPARE(batched->cursorForPosition(at).position(), one->cursorForPosition(at).position());
      QCOMPARE(batched->textCursor().position(), 0);
      QVERIFY(!batched->document()->isUndoAvailable());
      // Lines after the take-over are appended to what is shown.
      pane.Add("last");
      one->appendPlainText("last");
      pane.Flush();
      QCOMPARE(batched->toPlainText(), one->toPlainText());
      QCOMPARE(batched->verticalScrollBar()->value(), batched->verticalScrollBar()->maximum());
      QVERIFY(!batched->document()->isUndoAvailable());
      // What the user types afterwards can be undone, and only that.
      batched->moveCursor(QTextCursor::End);
      QTest::keyClicks(batched, "typed");
      QVERIFY(batched->toPlainText().endsWith("typed"));
      QVERIFY(batched->document()->isUndoAvailable());
      while (batched->document()->isUndoAvailable()) batched->undo();
      QCOMPARE(batched->toPlainText(), one->toPlainText());
      batched->moveCursor(QTextCursor::Start);
    }
  }

  // What the pane was set to, also after a Clear while the lines still wait
  // to be shown, holds for them as it would for lines appended one by one.
  void paneSettingsHold_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("font") << "font";
    QTest::newRow("tab stops") << "tabs";
    QTest::newRow("no wrapping") << "wrap";
    QTest::newRow("no undo") << "undo";
    QTest::newRow("at most two blocks") << "blocks";
  }
  void paneSettingsHold() {
    QFETCH(QString, change);
    QPlainTextEdit one, batched;
    PaneLines pane(batched);
    one.clear();
    pane.Clear();
    for (const QString& line : QStringList{"a\tb", "c", "d"}) {
      pane.Add(line);
      one.appendPlainText(line);
    }
    for (QPlainTextEdit* edit : {&one, &batched}) {
      if (change == "font") {
        QFont font = edit->font();
        font.setPixelSize(23);
        edit->setFont(font);
      } else if (change == "tabs") {
        edit->setTabStopDistance(123);
      } else if (change == "wrap") {
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
      } else if (change == "undo") {
        edit->setUndoRedoEnabled(false);
      } else {
        edit->setMaximumBlockCount(2);
      }
    }
    pane.Flush();
    pane.Add("e");
    one.appendPlainText("e");
    pane.Flush();
    QCOMPARE(batched.toPlainText(), one.toPlainText());
    const QTextDocument& got = *batched.document();
    const QTextDocument& want = *one.document();
    QCOMPARE(got.defaultFont(), want.defaultFont());
    QCOMPARE(got.defaultTextOption().tabStopDistance(), want.defaultTextOption().tabStopDistance());
    QCOMPARE(got.defaultTextOption().wrapMode(), want.defaultTextOption().wrapMode());
    QCOMPARE(got.isUndoRedoEnabled(), want.isUndoRedoEnabled());
    QCOMPARE(got.maximumBlockCount(), want.maximumBlockCount());
  }

  // Lines show by themselves shortly after they were added, not only at a flush.
  void linesShowWithinTheDelay_data() {
    QTest::addColumn<bool>("cleared");
    QTest::newRow("straight away") << false;
    QTest::newRow("after a clear") << true;
  }
  void linesShowWithinTheDelay() {
    QFETCH(bool, cleared);
    QPlainTextEdit edit;
    PaneLines pane(edit, 20);
    if (cleared) pane.Clear();
    pane.Add("a");
    pane.Add("b");
    QCOMPARE(edit.toPlainText(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(edit.toPlainText(), QString("a\nb"), 2000);
    pane.Add("c");
    QTRY_COMPARE_WITH_TIMEOUT(edit.toPlainText(), QString("a\nb\nc"), 2000);
  }

  // In a window that holds its paints meanwhile, the pane paints again when
  // the window does, whether its lines were taken over or appended.
  void paneRepaintsWithItsWindow_data() {
    QTest::addColumn<bool>("cleared");
    QTest::newRow("appended") << false;
    QTest::newRow("taken over") << true;
  }
  void paneRepaintsWithItsWindow() {
    QFETCH(bool, cleared);
    QWidget window;
    auto* edit = new QPlainTextEdit(&window);
    PaneLines pane(*edit);
    window.show();
    window.setUpdatesEnabled(false);
    if (cleared) pane.Clear();
    pane.Add("a");
    pane.Flush();
    QCOMPARE(edit->toPlainText(), QString("a"));
    window.setUpdatesEnabled(true);
    QVERIFY(edit->viewport()->updatesEnabled());
  }

  // Clearing drops the lines not yet shown too: none of them comes back later.
  void clearDropsPendingLines() {
    QPlainTextEdit edit;
    PaneLines pane(edit, 10);
    pane.Add("old");
    pane.Flush();
    pane.Add("not yet shown");
    pane.Clear();
    QCOMPARE(edit.toPlainText(), QString());
    QTest::qWait(50);
    QCOMPARE(edit.toPlainText(), QString());
    pane.Add("new");
    pane.Flush();
    QCOMPARE(edit.toPlainText(), QString("new"));
  }
};

QTEST_MAIN(PaneLinesTest)
#include "PaneLinesTest.moc"
