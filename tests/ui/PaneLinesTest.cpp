// The result pane fed in batches shows what appending each line on its own shows.
#include <QPlainTextEdit>
#include <QtTest>

#include "ui/PaneLines.h"

using tv::PaneLines;

namespace {

const QChar kParagraph = QChar::ParagraphSeparator;

}  // namespace

class PaneLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void sameTextAndBlocksAsOneByOne_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("lines");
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
      QTest::addRow("%s, empty pane", name) << none << lines;
      QTest::addRow("%s, after a line", name) << earlier << lines;
    }
  }
  void sameTextAndBlocksAsOneByOne() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, lines);
    QPlainTextEdit one, batched;
    for (const QString& line : before) {
      one.appendPlainText(line);
      batched.appendPlainText(line);
    }
    for (const QString& line : lines) one.appendPlainText(line);
    PaneLines pane(batched);
    for (const QString& line : lines) pane.Add(line);
    pane.Flush();
    QCOMPARE(batched.toPlainText(), one.toPlainText());
    QCOMPARE(batched.document()->blockCount(), one.document()->blockCount());
    // Flushing again adds nothing.
    pane.Flush();
    QCOMPARE(batched.toPlainText(), one.toPlainText());
  }

  // Lines show by themselves shortly after they were added, not only at a flush.
  void linesShowWithinTheDelay() {
    QPlainTextEdit edit;
    PaneLines pane(edit, 20);
    pane.Add("a");
    pane.Add("b");
    QCOMPARE(edit.toPlainText(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(edit.toPlainText(), QString("a\nb"), 2000);
    pane.Add("c");
    QTRY_COMPARE_WITH_TIMEOUT(edit.toPlainText(), QString("a\nb\nc"), 2000);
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
