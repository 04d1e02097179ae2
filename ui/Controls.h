// The window's own controls, built on Qt's: a spin edit, a date picker, a
// group box that reports leaving it, and a static text that acts as a link.
#pragma once

#include <QAbstractSpinBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <cstdint>

#include "platform/DateText.h"

namespace tv {

// A number field with arrows. Its value is its text read as an integer, 0 when
// the text does not convert; the text is left as typed.
class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  int64_t Value() const;
  // Rewrites the text only when the number's text differs from it.
  void SetValue(int64_t value);
  QString Text() const;
  // The text field inside, for the text as typed or pasted.
  using QAbstractSpinBox::lineEdit;

  // One step wraps around at the limits of the 64-bit value.
  void stepBy(int steps) override;

  // The auto-repeat of a held arrow button, in milliseconds.
  static constexpr int kRepeatDelay = 400;
  static constexpr int kRepeatInterval = 100;

 signals:
  // The text changed, typed or set.
  void Changed();

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString&) const override {}
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool AcceptsChar(QChar c) const;
};

// A date picker showing the date alone, with a drop-down calendar that opens
// from its arrow, or with Alt+Down or F4. The time of day it keeps is never
// shown and survives every change of the date.
class TDateTimePicker : public QDateTimeEdit {
  Q_OBJECT
 public:
  explicit TDateTimePicker(QWidget* parent = nullptr);

  // The date with the kept time of day, as a date value.
  DateValue Value() const;
  // Changes the date part only, without a change event. Throws Error
  // "Failed to set calendar date or time" when the date is out of range.
  void SetDate(DateValue date);
  // Opens the calendar below the picker, as a click on its arrow does.
  void ShowCalendar();

 signals:
  // The user changed the date.
  void Changed();

 protected:
  // Tab leaves the picker at once instead of walking its sections.
  bool focusNextPrevChild(bool next) override { return QAbstractSpinBox::focusNextPrevChild(next); }
  void keyPressEvent(QKeyEvent* event) override;
};

// Qt's display format for a short date format.
QString QtDisplayFormat(const DateFormat& format);
QDate QDateFromValue(DateValue date);
DateValue ValueFromQDateTime(const QDateTime& dateTime);

// A group box that keeps the focus when it is given it, instead of handing it
// to its first control. Tab and clicks pass it by.
class TGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit TGroupBox(QWidget* parent = nullptr);

 protected:
  void focusInEvent(QFocusEvent* event) override { QWidget::focusInEvent(event); }
};

// Static text that reacts to a click.
class TStaticText : public QLabel {
  Q_OBJECT
 public:
  explicit TStaticText(QWidget* parent = nullptr);

 signals:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace tv
