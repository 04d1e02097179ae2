/*
 * Adapts Qt's spin box, date editor, group box and label. The spin edit stores no number: its text
 * is the only state, which Value parses afresh on each call and stepBy changes through SetValue,
 * and each change of text emits Changed. The date picker holds a QDateTime and converts it to and
 * from a day count, with the time of day as the fraction. Its SetDate is silent, while edits by
 * the user emit Changed.
 */
#include "ui/Controls.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleOptionComboBox>
#include <cmath>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "ui/Desktop.h"

namespace tv {

namespace {

// The arrow buttons repeat after 400 ms, then every 100 ms.
class SpinRepeatStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_SpinBox_ClickAutoRepeatThreshold) return TSpinEdit::kRepeatDelay;
    if (hint == SH_SpinBox_ClickAutoRepeatRate) return TSpinEdit::kRepeatInterval;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  // setStyle does not take ownership, so the parent set next is what frees the style along with
  // the widget.
  auto* style = new SpinRepeatStyle;
  style->setParent(this);
  setStyle(style);
  setButtonSymbols(UpDownArrows);
  setWrapping(true);
  // Acceleration would speed up the stepping while a button is held, against the fixed repeat
  // interval.
  setAccelerated(false);
  lineEdit()->setText(QStringLiteral("0"));
  connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::Changed);
}

QString TSpinEdit::Text() const { return lineEdit()->text(); }

int64_t TSpinEdit::Value() const { return ParseInt64(Text().toStdString()).value_or(0); }

void TSpinEdit::SetValue(int64_t value) {
  const QString text = QString::number(value);
  // Texts are compared, not numbers: with "007" in the field, SetValue(7) still rewrites it as "7"
  // and Changed is emitted.
  if (text != Text()) lineEdit()->setText(text);
}

// A negative step is widened with its sign before the cast, so -1 becomes 2^64 - 1, and adding
// that subtracts one.
void TSpinEdit::stepBy(int steps) {
  // Unsigned arithmetic: one past the largest value is the smallest.
  SetValue(int64_t(uint64_t(Value()) + uint64_t(int64_t(steps))));
}

QValidator::State TSpinEdit::validate(QString&, int&) const {
  // Pasted text goes in unchecked; only typed keys are filtered.
  return QValidator::Acceptable;
}

bool TSpinEdit::AcceptsChar(QChar c) const {
  // Control characters such as Backspace arrive as key text too and must pass, or editing would
  // stop working; line breaks are refused.
  if (c.unicode() < 32) return c != u'\r' && c != u'\n';
  if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-') return true;
  return QString(c) == QLocale::system().decimalPoint();
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: QAbstractSpinBox::keyPressEvent(event); return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // Only the arrows step.
      event->accept();
      // The base class would step by ten on these keys.
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Accepting the event keeps Enter from travelling on to the parent, where a dialog would
      // press its default button.
      CurrentDesktop().Beep();
      event->accept();
      return;
    default: break;
  }
  // With Ctrl, Alt or Meta a key is a command (paste, undo...), not a typed character.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const QString text = command ? QString() : event->text();
  // One refused character drops the whole key event. A key without text, such as Left, skips the
  // loop and reaches the base class.
  for (QChar c : text) {
    if (!AcceptsChar(c)) {
      CurrentDesktop().Beep();
      event->accept();
      return;
    }
  }
  QAbstractSpinBox::keyPressEvent(event);
}

// Literals are quoted so that letters in them are not read as date fields. Day, "/", Month, "/",
// Year becomes dd'/'MM'/'yyyy, and a quote inside a literal is doubled.
QString QtDisplayFormat(const DateFormat& format) {
  QString out;
  for (const auto& item : format.items) {
    switch (item.kind) {
      case DateFormat::Kind::Day: out += QStringLiteral("dd"); break;
      case DateFormat::Kind::Month: out += QStringLiteral("MM"); break;
      case DateFormat::Kind::Year: out += QStringLiteral("yyyy"); break;
      case DateFormat::Kind::Literal: {
        QString lit = QString::fromStdString(item.literal);
        lit.replace(u'\'', QStringLiteral("''"));
        out += u'\'' + lit + u'\'';
        break;
      }
    }
  }
  return out;
}

namespace {
// Day 0 of a date value; 1 January 1900 is therefore day 2.
const QDate kZeroDate(1899, 12, 30);
}  // namespace

// Truncation goes towards zero, which matches ValueFromQDateTime: -1.25 gives day -1, 29 December
// 1899.
QDate QDateFromValue(DateValue date) { return kZeroDate.addDays(qint64(std::trunc(date))); }

// For 29 December 1899 at 06:00, days is -1 and time 0.25, giving -1.25. Adding instead would give
// -0.75, which truncates to day 0, the wrong date.
DateValue ValueFromQDateTime(const QDateTime& dateTime) {
  const double days = double(kZeroDate.daysTo(dateTime.date()));
  const double time = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
  // Before the zero date the time of day counts away from zero, so that the
  // whole part stays the day.
  return days >= 0 ? days + time : days - time;
}

TDateTimePicker::TDateTimePicker(QWidget* parent) : QDateTimeEdit(parent) {
  setTimeSpec(Qt::UTC);
  setCalendarPopup(true);
  setDisplayFormat(QtDisplayFormat(ShortDateFormat()));
  {
    const QSignalBlocker quiet(this);
    // SetDate replaces only the date, so 22:08:52 stays as the fraction of Value, about 0.923.
    setDateTime(QDateTime(QDate(2009, 7, 24), QTime(22, 8, 52), Qt::UTC));
  }
  connect(this, &QDateTimeEdit::dateTimeChanged, this, &TDateTimePicker::Changed);
}

DateValue TDateTimePicker::Value() const { return ValueFromQDateTime(dateTime()); }

void TDateTimePicker::SetDate(DateValue date) {
  const QDate d = QDateFromValue(date);
  // Checked before anything changes, so a refused date leaves the picker as it was; setDate itself
  // reports no failure.
  if (!d.isValid() || d < minimumDate() || d > maximumDate()) throw Error("Failed to set calendar date or time");
  const QSignalBlocker quiet(this);
  setDate(d);
}

void TDateTimePicker::ShowCalendar() {
  if (!calendarPopup() || isReadOnly()) return;
  // Qt opens the calendar only for a press on the drop-down arrow; a press at
  // the arrow's centre, handed straight to the picker, places and opens it the
  // same way.
  QStyleOptionComboBox option;
  option.initFrom(this);
  option.editable = true;
  option.subControls = QStyle::SC_All;
  // The arrow's place depends on the style, so it is asked for with the picker described as an
  // editable combo box.
  const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
  const QPointF at = arrow.center();
  QMouseEvent press(QEvent::MouseButtonPress, at, mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QDateTimeEdit::mousePressEvent(&press);
}

void TDateTimePicker::keyPressEvent(QKeyEvent* event) {
  // Caught before the base class, which would take Down as a step of the current section.
  const bool altDown = event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
  if (calendarPopup() && (altDown || event->key() == Qt::Key_F4)) {
    ShowCalendar();
    event->accept();
    return;
  }
  QDateTimeEdit::keyPressEvent(event);
}

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) { setFocusPolicy(Qt::NoFocus); }

TStaticText::TStaticText(QWidget* parent) : QLabel(parent) {}

void TStaticText::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // The label that got the press also gets the release, wherever the pointer is by then; letting
  // go outside does not count as a click.
  if (rect().contains(event->position().toPoint())) emit Clicked();
}

}  // namespace tv
