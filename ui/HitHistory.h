// "Hit history": the saved hits per day, month or year as a bar chart drawn
// with QPainter, with the undated hits and the adjustments below it, and the
// chosen period's rows or the chart's picture written to a file.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "counting/DayHits.h"
#include "state/TallyService.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSlider;
class QStatusBar;

namespace tv {

// One bar: a period with hits. Slot is the period's place on the time axis,
// counted in periods from the first one, so empty periods are gaps.
struct ChartBar {
  int64_t Slot = 0;
  int64_t Hits = 0;
  DayNumber First = 0;  // the period's first day
  QString Label;        // YYYY-MM-DD, YYYY-MM or YYYY
};

// The bars of one period, made once from the saved days.
struct ChartSeries {
  Period Of = Period::Day;
  std::vector<ChartBar> Bars;  // oldest first
  int64_t Slots = 0;           // from the first period to the last, both in
  int64_t Highest = 0;
};
ChartSeries MakeSeries(const DayHits& days, Period period);

// "2026-12-24: 12 hits"
QString BarText(const ChartBar& bar);

// The chart: bars in the palette's highlight, a y axis with round steps and
// x labels spaced by the font so that none overlap. Zoom (Ctrl+wheel, +/-,
// 0 for the whole range) widens the periods; the view then scrolls sideways
// (wheel, Shift+wheel, the scroll bar given). Left/Right/Home/End select a
// bar; hovering one shows its value.
class HitChart : public QWidget {
  Q_OBJECT
 public:
  explicit HitChart(QWidget* parent = nullptr);

  void SetSeries(const ChartSeries* series);
  const ChartSeries* Series() const { return series_; }
  // The scroll bar that follows the view; the chart owns its range.
  void SetScrollBar(QScrollBar* bar);

  // 1 shows every period from the first to the last.
  double Zoom() const { return zoom_; }
  double MaxZoom() const;
  // Keeps the period at x (in the chart) where it is; x < 0: the middle of the plot.
  void SetZoom(double zoom, double x = -1);
  // The first period in view (may be fractional) and how many are in view.
  double FirstSlotInView() const { return left_; }
  double SlotsInView() const;

  // -1 when none.
  int Selected() const { return selected_; }
  void Select(int index);
  int Hovered() const { return hovered_; }
  // The bar drawn at x, -1 when none.
  int BarAt(double x) const;
  // The x range of the bar's slot in the chart (it may lie out of view).
  QRectF BarRect(int index) const;
  QRectF PlotRect() const;
  // The x labels drawn, with their boxes, for tests and readers.
  struct AxisLabel {
    QString Text;
    QRectF Box;
    double Tick = 0;  // x of its tick mark, or y for the value axis
  };
  std::vector<AxisLabel> XLabels() const;
  std::vector<AxisLabel> YLabels() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The text of the bar hovered or selected, empty when none.
  void BarShown(const QString& text);
  void ZoomChanged(double zoom);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Layout {
    QRectF plot;
    double top = 1;   // the value at the plot's top
    double step = 1;  // between y ticks
  };
  Layout MakeLayout() const;
  double Pitch() const;  // pixels per period
  void SetLeft(double left);
  void ScrollTo(int index);
  double ScrollUnit() const;
  void SyncScrollBar();
  void SetHovered(int index, const QPoint& global);
  void Show(int index);

  const ChartSeries* series_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  double zoom_ = 1;
  double left_ = 0;
  int selected_ = -1;
  int hovered_ = -1;
  bool syncing_ = false;
};

class HitHistoryDialog : public QDialog {
  Q_OBJECT
 public:
  HitHistoryDialog(QWidget* owner, SavedHistory history);
  ~HitHistoryDialog() override;

  Period CurrentPeriod() const;
  void SetPeriod(Period period);
  // The bars of the period shown: label -> hits.
  std::map<QString, int64_t> Bars() const;
  QString StatusText() const;
  QString SummaryText() const;

  QComboBox* PeriodBox() const { return periodBox_; }
  HitChart* Chart() const { return chart_; }
  QPushButton* ExportCsvBtn() const { return csvBtn_; }
  QPushButton* SaveImageBtn() const { return imageBtn_; }
  QPushButton* CloseBtn() const { return closeBtn_; }
  QSlider* ZoomSlider() const { return zoomSlider_; }

  // The chart as a picture, at the screen's pixel ratio.
  QImage ChartImage() const;

  void ExportCsvClick();
  void SaveImageClick();

 private:
  void ShowSeries();

  SavedHistory history_;
  std::array<ChartSeries, 3> series_;
  QComboBox* periodBox_ = nullptr;
  HitChart* chart_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QSlider* zoomSlider_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* csvBtn_ = nullptr;
  QPushButton* imageBtn_ = nullptr;
  QPushButton* closeBtn_ = nullptr;
  QStatusBar* status_ = nullptr;
  QLabel* statusText_ = nullptr;
  bool syncingZoom_ = false;
};

// Reads the history, then shows it in the dialog, modal, through the desktop.
// What read throws passes on before any dialog is made.
void ShowHitHistory(QWidget* owner, const std::function<SavedHistory()>& read);

// "Undated: 3  Adjustments: +5 (2 changes)  Saved count: 1234"
QString HistorySummary(const SavedHistory& history);

// Writes the bytes to path whole or not at all: into a temporary file in the
// same folder, renamed over path once complete. A refusal shows a message box
// on owner naming the file and why; false then, and nothing is left behind.
bool WriteWholeFile(QWidget* owner, const QString& path, const QByteArray& bytes);

}  // namespace tv
