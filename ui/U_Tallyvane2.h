// The main window: its controls, their handlers and the saved values.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting/CountRun.h"
#include "platform/DateText.h"
#include "state/SettingsLocation.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QStatusBar;
class QTimer;

namespace tv {

class TDateTimePicker;
class TSpinEdit;
class TStaticText;
class FormCountHost;
class BackgroundRun;
class Ledger;

// The footer's credit line and the address it opens.
extern const char* const kFooterText;
extern const char* const kFooterAddress;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // The settings file and the start folder follow CurrentSettingsPlace(); a
  // test may name another settings folder (with its trailing "/"), used
  // portably, or a whole place.
  explicit TForm1(QWidget* parent = nullptr, std::string settingsFolder = {});
  TForm1(QWidget* parent, SettingsPlace place);
  ~TForm1() override;

  TStaticText* StaticText1;
  QPlainTextEdit* Memo1;
  QPushButton* CountBtn;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;
  QLabel* Label6;
  QLabel* Label7;
  QLineEdit* SearchDirEdt;
  QLineEdit* MaskEdt;
  QPushButton* SelectBtn;
  // "Count only new lines": runs count only what the ledger has not counted.
  QCheckBox* NewOnlyChk;
  QGroupBox* GroupBox1;
  QLabel* Label3;
  QLabel* Label8;
  TDateTimePicker* DateTimePicker1;
  TSpinEdit* SpinEdit1;
  QPlainTextEdit* Memo2;
  QPushButton* OKBtn;
  QLabel* Label4;
  QStatusBar* StatusBar1;

  void StaticText1Click();
  void CountBtnClick();
  void FormActivate();
  void SelectBtnClick();
  void CountfieldsExit();
  void FieldChanged();

  DateValue SavedDate = 0;
  int64_t SavedCount = 0;
  std::string IniFileName;
  std::string LastFolder;

  void SetSavedValues(DateValue date, int64_t count);

  // The first panel of the status bar.
  QLabel* StatusPanel() const { return statusPanel_; }

  // A count started by CountBtnClick runs off the event thread until it ends.
  bool CountRunning() const;
  // How the next runs read the files (tests put a slow scanner in).
  void SetCountOptions(RunOptions options) { countOptions_ = std::move(options); }
  // The bytes read of all listed files, and of the current file when it is
  // read in pieces; shown while a count runs.
  QProgressBar* RunProgressBar() const { return runBar_; }
  QProgressBar* FileProgressBar() const { return fileBar_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class FormCountHost;
  void BuildControls();
  void BindEvents();
  void LayOutBottomBars();
  void OnFocusChanged(QWidget* old, QWidget* now);
  void HideOKBtn();
  // Steps 1 to 3 of SetSavedValues: the fields, the date picker, the spin edit.
  void ShowSavedValues(DateValue date, int64_t count);
  // Yes to "Save new values?": the run's hits added to the count in the file
  // under its lock; the fields and controls then show the values written.
  void SaveCountRun(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted);
  // The ledger a new-only run asks, open while the run lasts; nullptr when
  // the check box is off.
  CountedLookup* OpenRunLedger();
  void NewOnlyChkClick();
  bool MoveFocusAmongSiblings(QWidget* from, bool forward);

  std::optional<SettingsPlace> place_;
  std::unique_ptr<FormCountHost> host_;
  void PrepareFirstRun();
  void MakeRunControls();
  void SetCountRunning(bool on);
  void ShowRunProgress(const RunProgress& progress);
  void HoldPaints(bool on);
  RunOptions countOptions_;
  std::unique_ptr<BackgroundRun> run_;
  QProgressBar* runBar_ = nullptr;
  QProgressBar* fileBar_ = nullptr;
  QShortcut* stopKey_ = nullptr;
  QTimer* paintHold_ = nullptr;
  bool closeAfterRun_ = false;
  bool runFocusMove_ = false;
  QWidget* focusBeforeRun_ = nullptr;
  QLabel* statusPanel_ = nullptr;
  std::unique_ptr<Ledger> runLedger_;
  std::optional<int64_t> runLedgerGeneration_;  // what a new-only run looked up in
  NoCountedContent noLedger_;
  bool activated_ = false;
  bool closing_ = false;
  // The status repaint of a run: at once for its first file, unless the
  // window holds its paints then, and at most every 50 ms after, so that
  // thousands of small files are not bound by painting.
  bool statusPaintedThisRun_ = false;
  std::chrono::steady_clock::time_point lastStatusPaint_;
  QMetaObject::Connection focusConnection_;
};

}  // namespace tv
