// "Hit rules": which hits count as downloads, typed in a dialog and kept by
// the window (in the settings file), and the short line that shows them.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "counting/HitRules.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tv {

class RulesDialog : public QDialog {
  Q_OBJECT
 public:
  // keep writes the texts OK takes. The crawler list file of `shown` is kept
  // as it is: the dialog only turns its use on or off.
  RulesDialog(QWidget* owner, const RuleTexts& shown, std::function<void(const RuleTexts&)> keep);

  // The texts as typed now: the status list trimmed, one exclude text per
  // line of the box with blank lines (spaces and control bytes) dropped.
  RuleTexts Texts() const;

  QLineEdit* StatusEdit() const { return status_; }
  QPlainTextEdit* ExcludeEdit() const { return excludes_; }
  QCheckBox* NoCrawlersChk() const { return noCrawlers_; }
  QCheckBox* OnceADayChk() const { return onceADay_; }
  QPushButton* OkBtn() const { return ok_; }
  QPushButton* CancelBtn() const { return cancel_; }

  // OK: the texts are checked with MakeRules, then kept. A text that makes no
  // rule, an unreadable crawler list or a refused write goes to the error
  // report and the dialog stays open with everything typed, nothing kept.
  void accept() override;

 private:
  RuleTexts shown_;
  std::function<void(const RuleTexts&)> keep_;
  QLineEdit* status_ = nullptr;
  QPlainTextEdit* excludes_ = nullptr;
  QCheckBox* noCrawlers_ = nullptr;
  QCheckBox* onceADay_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Opens the dialog on `shown`, modal, through the desktop; true when OK kept
// the texts.
bool EditRules(QWidget* owner, const RuleTexts& shown, const std::function<void(const RuleTexts&)>& keep);

// Whether the texts turn any rule on (a status list or an exclude text that
// is not blank, or a check box on), usable or not.
bool AnyRuleOn(const RuleTexts& texts);

// The window's line for the rules kept: the summary of the rules they make;
// where they make none, a plain text of the entries, and in Problem why they
// cannot be used. Both empty when no rule is on.
struct RulesLine {
  QString Text;
  QString Problem;
};
RulesLine DescribeRules(const RuleTexts& texts);

// A tool tip that shows the text as it is, also where it looks like markup
// (an entry of the settings file holding "<b>").
QString PlainToolTip(const QString& text);

}  // namespace tv
