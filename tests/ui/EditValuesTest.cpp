// Editing the saved values by hand: the spin edit, the date picker and the
// question on leaving the group box.
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionSpinBox>
#include <QtTest>
#include <memory>

#include "platform/DateText.h"
#include "state/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/ui/DesktopTest.h"
#include "ui/Controls.h"
#include "ui/U_Tallyvane2.h"

using namespace tv;
using tv::test::Date;
using tv::test::FakeDesktop;
using tv::test::TempDir;

namespace {

// Asks the style where it draws the arrow, with an option filled in by hand, because the spin
// box's own initStyleOption() is protected. The option must match the widget (frame, button
// symbols), or the point could miss the arrow. The result is in the widget's own coordinates, as
// QTest's mouse calls expect.
QPoint ArrowCentre(TSpinEdit& spin, QStyle::SubControl which) {
  QStyleOptionSpinBox option;
  option.initFrom(&spin);
  option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
  option.buttonSymbols = spin.buttonSymbols();
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  option.frame = spin.hasFrame();
  return spin.style()->subControlRect(QStyle::CC_SpinBox, &option, which, &spin).center();
}

// A shown, active window whose settings file holds 30 June 2009 and 40.
struct Window : tv::test::TestWindow {
  // The base is told to wait, since showing the window active loads the file: written after
  // Open(), the values would not be in the controls.
  Window() : TestWindow(OpenLater{}) {
    WriteSavedValues(Ini(), Date(2009, 6, 30), 40);
    Open();
  }
  // Replaces the spin edit's text as a user would, key by key.
  void TypeCount(const QString& text) {
    form->SpinEdit1->setFocus();
    form->SpinEdit1->lineEdit()->selectAll();
    // Backspace clears the selection by itself, so an empty text leaves an empty field, and typing
    // the value already shown is still an edit.
    QTest::keyClick(form->SpinEdit1, Qt::Key_Backspace);
    QTest::keyClicks(form->SpinEdit1, text);
  }
  // The viewport is the part of a text edit that receives the mouse. The press moves the focus to
  // Memo2, out of the group box, and that raises the question.
  void ClickOutside() { QTest::mouseClick(form->Memo2->viewport(), Qt::LeftButton); }
};

const QString kQuestion = "Saved date and count will be overwritten. OK?";

}  // namespace

class EditValuesTest : public tv::test::DesktopTest {
  Q_OBJECT

 private slots:

  // A save made elsewhere while values are typed is not overwritten unseen:
  // the question comes again with the values the file holds now. OK writes
  // the typed values; Cancel shows the file's.
  void typedValuesAskAgainAfterASaveMadeMeanwhile() {
    for (const bool overwrite : {true, false}) {
      Window w;
      w.TypeCount("12");
      // Changes the file behind the window's back: 40 + 10 = 50, and the date moves from 30 June
      // to 1 December. These are the values the second question names.
      AddRunToSavedValues(w.Ini(), Date(2009, 12, 1), 10);
      // The first answer is for the usual question, the second for the one that follows when the
      // file is found changed.
      desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Ok));
      desktop.answers.push_back(FakeDesktop::Press(overwrite ? QMessageBox::Ok : QMessageBox::Cancel));
      w.ClickOutside();
      QCOMPARE(desktop.boxes.size(), size_t(2));
      QCOMPARE(desktop.boxes[1].text, "Saved date and count were changed meanwhile to 12/01/2009 and 50. " + kQuestion);
      if (overwrite) {
        // Date and count are written as a pair: the picker still held 30 June, so the date saved
        // meanwhile goes as well as the 50.
        QCOMPARE(tv::test::WithoutLedgerEntries(w.File()),
                 std::string("[General]\nSavedate=06/30/2009\nSaveCount=12\n"));
        QCOMPARE(w.form->SavedCount, int64_t(12));
      } else {
        QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(50));
        QCOMPARE(w.form->SavedCount, int64_t(50));
        QCOMPARE(w.form->SpinEdit1->Text(), QString("50"));
        QCOMPARE(w.form->DateTimePicker1->date(), QDate(2009, 12, 1));
      }
      QVERIFY(w.form->OKBtn->isHidden());
      // Both rounds share one desktop, which is emptied between test functions but not between
      // rounds; without this the next round would count 4 boxes.
      desktop.boxes.clear();
    }
  }

  void typedKeys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beeps");
    QTest::newRow("digits and signs") << "+12-3"
                                      << "+12-3" << 0;
    // The separator comes from the system's locale, so the row holds wherever the tests run.
    QTest::newRow("decimal separator") << "1" + QLocale::system().decimalPoint() + "5"
                                       << "1" + QLocale::system().decimalPoint() + "5" << 0;
    // Each refused key beeps once and the rest still arrive: a and B are dropped, 1 and 2 stay.
    QTest::newRow("letters") << "1a2B"
                             << "12" << 2;
    QTest::newRow("blank") << "1 2"
                           << "12" << 1;
    // A $ cannot be typed, although a text that holds one is read as hex (see valueOfTexts).
    QTest::newRow("other signs") << "$x,;"
                                 << "" << 4;
  }
  void typedKeys() {
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, beeps);
    TSpinEdit spin;
    // Emptied first, so that the text compared holds the typed keys alone.
    spin.lineEdit()->clear();
    QTest::keyClicks(&spin, keys);
    QCOMPARE(spin.Text(), text);
    QCOMPARE(desktop.beeps, beeps);
  }

  void editingKeysPassAndEnterIsRefused() {
    TSpinEdit spin;
    spin.lineEdit()->setText("123");
    QTest::keyClick(&spin, Qt::Key_Backspace);
    QCOMPARE(spin.Text(), QString("12"));
    QTest::keyClick(&spin, Qt::Key_Home);
    QTest::keyClick(&spin, Qt::Key_Delete);
    QCOMPARE(spin.Text(), QString("2"));
    QCOMPARE(desktop.beeps, 0);
    // Both Enter keys count as refused: one beep each and the text untouched.
    QTest::keyClick(&spin, Qt::Key_Return);
    QTest::keyClick(&spin, Qt::Key_Enter);
    QCOMPARE(desktop.beeps, 2);
    QCOMPARE(spin.Text(), QString("2"));
    // Pasted text is not filtered.
    QApplication::clipboard()->setText("ab c");
    spin.lineEdit()->selectAll();
    QTest::keyClick(&spin, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(spin.Text(), QString("ab c"));
    // A text that is no number stands as it is and reads as 0; the beeps stay at the 2 from the
    // Enter keys.
    QCOMPARE(spin.Value(), int64_t(0));
    QCOMPARE(desktop.beeps, 2);
  }

  void valueOfTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    // What is not a whole number reads as 0 instead of failing, be it empty, a lone sign, a
    // fraction or a number with a blank after it.
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("lone minus") << "-" << qint64(0);
    QTest::newRow("fraction") << "1.5" << qint64(0);
    QTest::newRow("plus") << "+5" << qint64(5);
    QTest::newRow("hex") << "$10" << qint64(16);
    // Eight hex digits are taken as a 32-bit pattern, and all bits set is -1 in two's complement.
    // The decimal row below shows that a number past 32 bits is not cut down in the same way.
    QTest::newRow("hex pattern") << "0xFFFFFFFF" << qint64(-1);
    QTest::newRow("past 32 bits") << "3000000000" << qint64(3000000000LL);
    QTest::newRow("trailing blank") << "7 " << qint64(0);
  }
  void valueOfTexts() {
    QFETCH(QString, text);
    QFETCH(qint64, value);
    TSpinEdit spin;
    spin.lineEdit()->setText(text);
    QCOMPARE(spin.Value(), int64_t(value));
    // A step starts from that value.
    spin.stepBy(1);
    // The step replaces the text with plain decimal digits: "$10" becomes "17", and "-" becomes
    // "1".
    QCOMPARE(spin.Text(), QString::number(value + 1));
  }

  void stepsWrapAround_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");
    QTest::newRow("up") << "41" << int(Qt::Key_Up) << "42";
    QTest::newRow("down from empty") << "" << int(Qt::Key_Down) << "-1";
    // The value is a signed 64-bit one and wraps at both ends: one above the highest is the
    // lowest, and the other way round in the next row.
    QTest::newRow("up past the top") << "9223372036854775807" << int(Qt::Key_Up) << "-9223372036854775808";
    QTest::newRow("down past the bottom") << "-9223372036854775808" << int(Qt::Key_Down) << "9223372036854775807";
    // A stock Qt spin box steps by ten on the page keys; this one ignores them.
    QTest::newRow("page keys do not step") << "5" << int(Qt::Key_PageUp) << "5";
  }
  void stepsWrapAround() {
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);
    TSpinEdit spin;
    spin.lineEdit()->setText(from);
    QTest::keyClick(&spin, Qt::Key(key));
    QCOMPARE(spin.Text(), to);
  }

  void arrowButtonTakesTheFocusAndRepeats() {
    Window w;
    TSpinEdit& spin = *w.form->SpinEdit1;
    // The focus starts elsewhere, so finding it on the spin edit afterwards is the click's doing.
    QCOMPARE(QApplication::focusWidget(), w.form->Memo1);
    QTest::mouseClick(&spin, Qt::LeftButton, {}, ArrowCentre(spin, QStyle::SC_SpinBoxDown));
    QCOMPARE(QApplication::focusWidget(), &spin);
    QCOMPARE(spin.Text(), QString("39"));

    spin.lineEdit()->setText("0");
    // Pressed and held: the first step comes at once, the repeats only after the delay.
    QTest::mousePress(&spin, Qt::LeftButton, {}, ArrowCentre(spin, QStyle::SC_SpinBoxUp));
    QTest::qWait(250);
    QCOMPARE(spin.Text(), QString("1"));  // no repeat before 400 ms
    QTest::qWait(950);                    // 1.2 s held: about 1 + 8 steps
    QTest::mouseRelease(&spin, Qt::LeftButton, {}, ArrowCentre(spin, QStyle::SC_SpinBoxUp));
    const int64_t steps = spin.Value();
    // The bounds are wide because timers come late on a busy machine; the upper one still catches
    // a repeat that runs much too fast.
    QVERIFY2(steps >= 5 && steps <= 10, qPrintable(QString::number(steps)));
  }

  void typedCountAndLeavingByClickAsksOnce() {
    Window w;
    w.TypeCount("12");
    // The OK button is visible just while an edit is pending; typing alone raises no box.
    QVERIFY(!w.form->OKBtn->isHidden());
    QVERIFY(desktop.boxes.empty());
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Ok));
    w.ClickOutside();
    QCOMPARE(desktop.boxes.size(), size_t(1));
    // A reference into a vector: it holds only as long as no further box is recorded.
    const auto& box = desktop.boxes[0];
    QCOMPARE(box.title, QString("Confirm"));
    QCOMPARE(box.text, kQuestion);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QStringList({"OK", "Cancel"}));
    QCOMPARE(box.defaultButton, QString("OK"));
    QCOMPARE(box.focused, QString("OK"));
    QCOMPARE(box.escapeButton, QString("Cancel"));
    QCOMPARE(w.form->SavedCount, int64_t(12));
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(12));
    // The date was not touched and is saved again as it was.
    QCOMPARE(LoadSavedValues(w.Ini()).Date, Date(2009, 6, 30));
    QVERIFY(w.form->OKBtn->isHidden());
    QCOMPARE(QApplication::focusWidget(), w.form->Memo2);
  }

  void leavingByTabAndCancelling() {
    Window w;
    const std::string before = w.File();
    // A text that differs from its number's plain form, 77, so that any rewriting on the way to
    // the OK button would show.
    w.TypeCount("+077");
    QTest::keyClick(w.form->SpinEdit1, Qt::Key_Tab);
    // The OK button belongs to the group, so the focus has not left it and nothing is asked yet;
    // the next Tab does leave.
    QCOMPARE(QApplication::focusWidget(), w.form->OKBtn);
    QCOMPARE(w.form->SpinEdit1->Text(), QString("+077"));  // left as typed
    QVERIFY(desktop.boxes.empty());
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Cancel));
    QTest::keyClick(w.form->OKBtn, Qt::Key_Tab);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(w.form->SpinEdit1->Text(), QString("40"));
    QCOMPARE(w.form->SavedCount, int64_t(40));
    QVERIFY(w.form->OKBtn->isHidden());
    // Compared byte for byte: Cancel restores the controls without writing the file.
    QCOMPARE(w.File(), before);
  }

  void changedDateAndCancel() {
    Window w;
    const std::string before = w.File();
    w.form->DateTimePicker1->setFocus();
    // Which part of the date steps depends on the section the picker has current, so the check is
    // only that the day changed.
    QTest::keyClick(w.form->DateTimePicker1, Qt::Key_Up);
    QVERIFY(w.form->DateTimePicker1->date() != QDate(2009, 6, 30));
    // The picker carries a time of day beside the date; neither the step nor the restoring after
    // Cancel may alter it.
    QCOMPARE(w.form->DateTimePicker1->time(), QTime(22, 8, 52));
    QVERIFY(!w.form->OKBtn->isHidden());
    w.ClickOutside();  // no answer scripted: Escape, that is Cancel
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(w.form->DateTimePicker1->date(), QDate(2009, 6, 30));
    QCOMPARE(w.form->DateTimePicker1->time(), QTime(22, 8, 52));
    QVERIFY(w.form->OKBtn->isHidden());
    QCOMPARE(w.File(), before);
  }

  void clickingOKAsksOnceAndTheBoxIsNoExit() {
    Window w;
    w.TypeCount("5");
    // The box is shown for real and takes the focus before it is answered.
    desktop.answers.push_back([](QDialog& d) {
      // Making the box active takes the focus out of the group box while the edit is still
      // pending, which is the very event that asks the question elsewhere. The count of boxes must
      // stay at 1.
      tv::test::ShowActive(d);
      static_cast<QMessageBox&>(d).button(QMessageBox::Ok)->click();
      return d.result();
    });
    QTest::mouseClick(w.form->OKBtn, Qt::LeftButton);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(5));
    QVERIFY(w.form->OKBtn->isHidden());
    // The focus rests on the window itself.
    QTRY_COMPARE(QApplication::focusWidget(), w.form.get());
    // Counted again once the focus has settled, since a late focus change could still have asked.
    QCOMPARE(desktop.boxes.size(), size_t(1));
  }

  void noChangeNoQuestion() {
    Window w;
    w.form->SpinEdit1->setFocus();
    w.ClickOutside();
    w.form->SpinEdit1->setFocus();
    QTest::keyClick(w.form->SpinEdit1, Qt::Key_Tab);
    // Sent to whichever control now has the focus; with no edit pending the OK button is hidden
    // and cannot be the one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(desktop.boxes.empty());
  }

  void oldValueTypedBackStillAsks() {
    Window w;
    // The same number as the saved one: what counts is that the text was edited, not that the
    // value differs.
    w.TypeCount("40");
    QVERIFY(!w.form->OKBtn->isHidden());
    w.ClickOutside();
    QCOMPARE(desktop.boxes.size(), size_t(1));
  }

  void oddTextsConfirmed_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("saved");
    QTest::addColumn<QString>("shown");
    // The field is rewritten from the number that was saved, so an empty text comes back as "0"
    // and "+5" as "5".
    QTest::newRow("empty") << "" << qint64(0) << "0";
    QTest::newRow("lone minus") << "-" << qint64(0) << "0";
    QTest::newRow("plus") << "+5" << qint64(5) << "5";
    QTest::newRow("negative") << "-3" << qint64(-3) << "-3";
  }
  void oddTextsConfirmed() {
    QFETCH(QString, typed);
    QFETCH(qint64, saved);
    QFETCH(QString, shown);
    Window w;
    w.TypeCount(typed);
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Ok));
    w.ClickOutside();
    QCOMPARE(w.form->SavedCount, int64_t(saved));
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(saved));
    QCOMPARE(w.form->SpinEdit1->Text(), shown);
  }

  void refusedWriteOnOK() {
    Window w;
    QFile::remove(QString::fromStdString(w.Ini()));
    // A folder under the file's own name makes the write fail whichever user runs the test.
    w.settings.MakeDir("Tallyvane.ini");
    w.TypeCount("+5");
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Ok));
    w.ClickOutside();
    // The question, then the error. The second box has no scripted answer and is dismissed by its
    // escape button.
    QCOMPARE(desktop.boxes.size(), size_t(2));
    QCOMPARE(desktop.boxes[1].text, QString::fromStdString("Unable to write to " + w.Ini() + "."));
    QCOMPARE(desktop.boxes[1].icon, QMessageBox::Critical);
    // The window takes over the 5 although the file did not, and the OK button stays, so the edit
    // still counts as pending.
    QCOMPARE(w.form->SavedCount, int64_t(5));
    QCOMPARE(w.form->SpinEdit1->Text(), QString("5"));
    QVERIFY(!w.form->OKBtn->isHidden());
  }

  void closingWithAnEditPendingAsksNothing() {
    Window w;
    const std::string before = w.File();
    w.TypeCount("99");
    w.form->close();
    // Destroying the window also takes its controls from the focus; neither that nor closing may
    // ask or write.
    w.form.reset();
    QVERIFY(desktop.boxes.empty());
    QCOMPARE(w.File(), before);
  }

  void clickThatRaisedTheQuestionIsDropped() {
    Window w;
    w.TypeCount("50");
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Ok));
    // Press and release are sent apart, because the question comes in between: the press moves the
    // focus out of the group box.
    QTest::mousePress(w.form->CountBtn, Qt::LeftButton);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    // A button left down would turn the release that follows into a click and start a run.
    QVERIFY(!w.form->CountBtn->isDown());
    QTest::mouseRelease(w.form->CountBtn, Qt::LeftButton);
    QCOMPARE(w.form->Memo2->toPlainText(), QString());
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(50));
    // The next click counts.
    QTest::mouseClick(w.form->CountBtn, Qt::LeftButton);
    QTRY_VERIFY(!w.form->CountRunning());
    QVERIFY(!w.form->Memo2->toPlainText().isEmpty());
  }

  void countRunYesEndsAPendingEdit() {
    Window w;
    TempDir logs;
    logs.Write("a.log", "GET /vadevid.exe/ HTTP/1.1\n");
    w.form->SearchDirEdt->setText(QString::fromStdString(logs.Path()));
    w.TypeCount("7");
    // Started while the focus stays in the group box: the edit is still pending.
    desktop.answers.push_back(FakeDesktop::Press(QMessageBox::Yes));
    // Unlike a mouse click, click() moves no focus, so the group box is not left.
    w.form->CountBtn->click();
    QTRY_VERIFY(!w.form->CountRunning());
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].text, QString("Save new values?"));
    // The run found one hit, and 40 + 1 = 41: the count starts from the saved value, and the typed
    // 7 is dropped.
    QCOMPARE(LoadSavedValues(w.Ini()).Count, int64_t(41));
    QCOMPARE(w.form->SpinEdit1->Text(), QString("41"));
    QVERIFY(w.form->OKBtn->isHidden());
  }
};

QTEST_MAIN(EditValuesTest)
#include "EditValuesTest.moc"
