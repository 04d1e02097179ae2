// The main window: its controls, their handlers and the saved values. Its
// layout and start are in U_Tallyvane2.cpp, the count run in FormRun.cpp, the
// saved values in FormValues.cpp, the first run's warm-up in FormWarmUp.cpp.
#pragma once

#include <QByteArray>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting/HitRules.h"
#include "counting/RunOptions.h"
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
class QFileSystemWatcher;
class QTimer;

namespace tv {

class TDateTimePicker;
class TSpinEdit;
class TStaticText;
class FormRunEvents;
class BackgroundRun;
class TallyService;
struct RunOutcome;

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
  // "History": the saved hits per day, month or year in a dialog.
  QPushButton* HistoryBtn;
  // "Rules...": which hits count as downloads, in a dialog; the rules in
  // force are shown in the line below "Count hits", which is hidden while
  // none is on.
  QPushButton* RulesBtn;
  QLabel* RulesLbl;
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
  void HistoryBtnClick();
  void RulesBtnClick();
  void CountfieldsExit();
  void FieldChanged();

  DateValue SavedDate = 0;
  int64_t SavedCount = 0;
  std::string IniFileName;
  std::string LastFolder;

  void SetSavedValues(DateValue date, int64_t count);

  // The first panel of the status bar.
  QLabel* StatusPanel() const { return statusPanel_; }

  // A count started by CountBtnClick runs off the event thread until it ends,
  // its question and save included.
  bool CountRunning() const { return countRunning_; }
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
  friend class FormRunEvents;
  void BuildControls();
  void BindEvents();
  void LayOutBottomBars();
  void OnFocusChanged(QWidget* old, QWidget* now);
  void HideOKBtn();
  // The saved values into the fields, the date picker and the spin edit,
  // nothing written.
  void ShowSavedValues(DateValue date, int64_t count);
  // The values the settings file holds now, shown unless the user is editing
  // them (the "OK" button is up): at each activation and after a save from
  // anywhere.
  void ShowFileValues();
  void WatchSettingsFile();
  TallyService& Tally();
  // The end of a run on the event thread: the lines and the question of a
  // run with hits, the save on Yes, then the controls back.
  void FinishRun();
  // Yes to "Save new values?": the run's hits added to the count in the file
  // under its lock; the fields and controls then show the values written. A
  // refused save shows the file's values again.
  void SaveCountRun(const RunOutcome& outcome);
  void NewOnlyChkClick();
  // The rules kept in the settings file; without one (no settings place could
  // be found), those typed for this window, kept until it closes.
  RuleTexts KeptRules();
  void KeepRules(const RuleTexts& texts);
  // The line of the rules kept now; unchanged when the file cannot be read.
  void ShowRules();
  bool MoveFocusAmongSiblings(QWidget* from, bool forward);

  std::optional<SettingsPlace> place_;
  // Shared with a running count, which may look up the ledger through it.
  std::shared_ptr<TallyService> tally_;
  std::unique_ptr<FormRunEvents> host_;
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
  QFileSystemWatcher* settingsWatch_ = nullptr;
  QTimer* settingsChanged_ = nullptr;  // gathers the watcher's signals of one save
  QByteArray seenSettings_;            // the settings file's bytes when the watcher last looked
  RuleTexts sessionRules_;             // the rules while there is no settings file
  bool countRunning_ = false;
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
