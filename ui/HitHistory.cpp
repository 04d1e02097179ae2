/*
 * Shows saved hits as a bar chart that can be zoomed and scrolled, in a dialog that also exports
 * the counts as CSV and the chart as a PNG. The dialog builds one series per kind of period from
 * the history it owns, and the chart holds a bare pointer to the one on show. The chart's view is
 * two numbers, the zoom and the leftmost slot; every pixel position is worked out from them, the
 * font and the widget's size on demand, so painting and hit testing agree. Zoom, scroll bar and
 * slider update one another, with flags that stop the echo. Exports are made whole in memory and
 * then reach the disk through a temporary and a rename.
 */
#include "ui/HitHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/UniqueFd.h"
#include "ui/Desktop.h"

namespace tv {

namespace {

// The period's place on a scale of whole periods.
int64_t PeriodKey(DayNumber start, Period period) {
  // A day's key is its own number; March 2024 gives 2024 * 12 + 2 = 24290. Neighbouring periods
  // differ by one, so subtracting keys counts periods whatever their lengths in days.
  if (period == Period::Day) return start;
  const CalendarDate d = CalendarDateOf(start);
  return period == Period::Month ? int64_t{d.Year} * 12 + (d.Month - 1) : int64_t{d.Year};
}

// The first day of the period with that key; nullopt past the calendar's ends.
std::optional<DayNumber> KeyStart(int64_t key, Period period) {
  // The reverse of PeriodKey, for keys reached by arithmetic that may lie outside the calendar or
  // the day type.
  if (period == Period::Day) {
    if (key < std::numeric_limits<DayNumber>::min() || key > std::numeric_limits<DayNumber>::max()) return std::nullopt;
    return static_cast<DayNumber>(key);
  }
  // Key 24290 gives year 2024 and 24290 % 12 + 1 = 3, March.
  const int64_t year = period == Period::Month ? key / 12 : key;
  const int64_t month = period == Period::Month ? key % 12 + 1 : 1;
  // Zero and negative keys end here too, before a negative remainder could pass as a month.
  if (year < 1 || year > 9999) return std::nullopt;
  const std::optional<DateValue> date = MakeDate(static_cast<int>(year), static_cast<int>(month), 1);
  if (!date) return std::nullopt;
  return static_cast<DayNumber>(*date);
}

QString ValueText(double value) {
  // Below this bound a double holds whole numbers exactly and qint64 has room for them; above it,
  // 'f' with no decimals still avoids an exponent.
  if (std::fabs(value) < 9.0e15) return QString::number(static_cast<qint64>(std::llround(value)));
  return QString::number(value, 'f', 0);
}

// 1, 2 or 5 times a power of ten, at least raw; whole numbers only.
double RoundStep(double raw) {
  // Written as a negation so that NaN also gives 1.
  if (!(raw > 1)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // For raw 37 the power is 10, and 10 and 20 are too small, so the step is 50. The small
  // tolerance keeps a raw value that rounding left just above 20 from jumping to 50.
  for (const double f : {1.0, 2.0, 5.0, 10.0})
    if (f * power >= raw * (1 - 1e-12)) return f * power;
  return 10 * power;
}

// The widest a label of that period can be in the font: its digits all the
// font's widest.
double LabelWidth(const QFontMetricsF& metrics, Period period) {
  // Only the zeros are swapped for each digit in turn; the dashes stay and count towards the
  // width.
  const QString pattern = period == Period::Day     ? QStringLiteral("0000-00-00")
                          : period == Period::Month ? QStringLiteral("0000-00")
                                                    : QStringLiteral("0000");
  double widest = 0;
  for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
    QString text = pattern;
    text.replace(u'0', QChar(digit));
    widest = std::max(widest, metrics.horizontalAdvance(text));
  }
  return widest;
}

// A step of the x axis's labels: every `count` days, months or years.
struct TickLevel {
  Period unit;
  int count;
};

// The least distance between two ticks of the level, in periods of `of`.
double LeastSlots(TickLevel level, Period of) {
  // Takes the shortest month and year, 28 and 365 days, so that a label that fits this distance
  // fits between any two ticks. Three months on a day chart count as 84 slots.
  switch (level.unit) {
    case Period::Day: return level.count;
    case Period::Month: return of == Period::Day ? 28.0 * level.count : level.count;
    case Period::Year:
      return of == Period::Day ? 365.0 * level.count : of == Period::Month ? 12.0 * level.count : level.count;
  }
  return level.count;
}

// Ordered from finest to coarsest, which XLabels relies on when it takes the first that fits.
// Steps finer than the chart's own period are left out; years run from 1 to 5000.
std::vector<TickLevel> TickLevels(Period of) {
  std::vector<TickLevel> levels;
  if (of == Period::Day) levels.insert(levels.end(), {{Period::Day, 1}, {Period::Day, 2}, {Period::Day, 7}});
  if (of != Period::Year) levels.insert(levels.end(), {{Period::Month, 1}, {Period::Month, 3}, {Period::Month, 6}});
  for (int power = 1; power <= 1000; power *= 10)
    for (const int f : {1, 2, 5}) levels.push_back({Period::Year, f * power});
  return levels;
}

// The first tick of the level at or before day.
DayNumber TickAtOrBefore(DayNumber day, TickLevel level) {
  if (level.unit == Period::Day) {
    // Weeks start on Mondays; day 2 is one.
    const int64_t anchor = level.count == 7 ? 2 : 0;
    // The second remainder keeps the offset from going negative before the anchor: for day 1 and
    // weeks, (-1 % 7 + 7) % 7 = 6, which leads back to day -5, a week before day 2.
    const int64_t offset = ((int64_t{day} - anchor) % level.count + level.count) % level.count;
    return static_cast<DayNumber>(day - offset);
  }
  const CalendarDate d = CalendarDateOf(day);
  if (level.unit == Period::Month) {
    // May in steps of three gives 4 / 3 * 3 + 1 = 4, April. The month steps in use divide twelve,
    // so each January is a tick.
    const int month = (d.Month - 1) / level.count * level.count + 1;
    return static_cast<DayNumber>(*MakeDate(d.Year, month, 1));
  }
  // 1987 in steps of five gives 1985. Years below the step would give 0, which the calendar lacks,
  // so they start at year 1.
  const int year = std::max(1, d.Year / level.count * level.count);
  return static_cast<DayNumber>(*MakeDate(year, 1, 1));
}

// The tick after one that TickAtOrBefore or this function gave; nullopt once a month or year step
// passes year 9999, which ends the loop in XLabels.
std::optional<DayNumber> NextTick(DayNumber tick, TickLevel level) {
  if (level.unit == Period::Day) return static_cast<DayNumber>(tick + level.count);
  const CalendarDate d = CalendarDateOf(tick);
  int64_t key = level.unit == Period::Month ? int64_t{d.Year} * 12 + d.Month - 1 + level.count
                                            : (d.Year == 1 && level.count > 1 ? level.count : d.Year + level.count);
  return KeyStart(key, level.unit);
}

constexpr double kBarShare = 0.8;  // of a period's width, once bars are wide enough for gaps

}  // namespace

// Slots count from the first period, so a period absent from the list leaves a gap: January and
// April alone get slots 0 and 3, and Slots is 4. The periods must come in ascending order, since
// the last bar sets Slots and the chart searches the bars by slot. No periods give an empty
// series.
ChartSeries MakeSeries(const DayHits& days, Period period) {
  ChartSeries series;
  series.Of = period;
  const std::vector<PeriodCount> periods = HitsPerPeriod(days, period);
  if (periods.empty()) return series;
  const int64_t first = PeriodKey(periods.front().First, period);
  series.Bars.reserve(periods.size());
  for (const PeriodCount& p : periods) {
    series.Bars.push_back({PeriodKey(p.First, period) - first, p.Hits, p.First, QString::fromStdString(p.Label)});
    series.Highest = std::max(series.Highest, p.Hits);
  }
  series.Slots = series.Bars.back().Slot + 1;
  return series;
}

QString BarText(const ChartBar& bar) {
  return QStringLiteral("%1: %2 %3").arg(bar.Label).arg(bar.Hits).arg(bar.Hits == 1 ? "hit" : "hits");
}

// The chart --------------------------------------------------------------

HitChart::HitChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HitChart"));
  setFocusPolicy(Qt::StrongFocus);
  // Hovering needs move events with no button held down.
  setMouseTracking(true);
  // paintEvent fills the whole widget itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("Hits per period"));
}

// Keeps the pointer and takes no copy: the series must outlive its time on the chart. Null is
// allowed and draws as an empty chart.
void HitChart::SetSeries(const ChartSeries* series) {
  series_ = series;
  zoom_ = 1;
  left_ = 0;
  // Both are indexes into the previous series' bars, so they are dropped before anything can look
  // them up in the new one.
  selected_ = -1;
  hovered_ = -1;
  QToolTip::hideText();
  SyncScrollBar();
  update();
  emit ZoomChanged(zoom_);
  // With nothing selected or hovered this sends an empty text, which clears the old bar's.
  Show(-1);
}

void HitChart::SetScrollBar(QScrollBar* bar) {
  scrollBar_ = bar;
  // The bar counts in scroll units of pixels and left_ in slots: value 50 at a unit of 1 and a
  // pitch of 20 is slot 2.5. Changes made by SyncScrollBar are skipped, or their rounding would
  // come back as a new position.
  connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
    if (!syncing_) SetLeft(value * ScrollUnit() / Pitch());
  });
  SyncScrollBar();
}

// Both size hints are in characters and lines, so they grow with the font; changeEvent announces
// it when the font changes.
QSize HitChart::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.averageCharWidth() * 130, metrics.height() * 26};
}

QSize HitChart::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.averageCharWidth() * 28, metrics.height() * 8};
}

// Worked out anew at each call, so no cached geometry can go stale. The height is settled first,
// since it decides the y step, the step decides the widest y label, and that label decides where
// the plot starts.
HitChart::Layout HitChart::MakeLayout() const {
  const QFontMetricsF metrics(font());
  const double line = metrics.height();
  const double margin = std::ceil(line / 2);
  const double tick = std::ceil(line / 4);
  Layout layout;
  const double top = margin + std::ceil(line / 2);
  const double bottom = height() - margin - line - tick;
  const double plotHeight = std::max(1.0, bottom - top);
  // A y label at most every two lines of text.
  const double highest = series_ && series_->Highest > 0 ? static_cast<double>(series_->Highest) : 1;
  const double ticks = std::max(1.0, std::floor(plotHeight / (2 * line)));
  // With a highest bar of 37 and room for five ticks, 7.4 rounds up to a step of 10 and the axis
  // ends at 40.
  layout.step = RoundStep(highest / ticks);
  layout.top = std::max(layout.step, std::ceil(highest / layout.step) * layout.step);
  const double labelWidth = std::ceil(metrics.horizontalAdvance(ValueText(layout.top)));
  const double left = margin + labelWidth + tick + std::ceil(tick / 2);
  // Leaves room for half a year label past the plot, the overhang that XLabels allows.
  const double right = width() - margin - std::ceil(LabelWidth(metrics, Period::Year) / 2);
  // At least one pixel wide, so that Pitch is above zero and can be divided by, even in a tiny
  // window.
  layout.plot = QRectF(left, top, std::max(1.0, right - left), plotHeight);
  return layout;
}

QRectF HitChart::PlotRect() const { return MakeLayout().plot; }

// Pixels per period. At zoom 1 the whole series fills the plot: 600 pixels for 300 slots at zoom 2
// make 4. An absent or empty series counts as one period, which avoids a division by zero.
double HitChart::Pitch() const {
  const double periods = series_ && series_->Slots > 0 ? static_cast<double>(series_->Slots) : 1;
  return PlotRect().width() / periods * zoom_;
}

// A fraction as a rule, and less than 1 when a single period is wider than the plot.
double HitChart::SlotsInView() const { return PlotRect().width() / Pitch(); }

double HitChart::MaxZoom() const {
  if (!series_ || series_->Slots == 0) return 1;
  // At the most, three labels of the chart's own period fit in one period.
  const double fit = PlotRect().width() / static_cast<double>(series_->Slots);
  const double most = 3 * LabelWidth(QFontMetricsF(font()), series_->Of);
  // A plot of 600 pixels with 100 periods gives each 6; labels 60 wide allow 180, so the limit is
  // 30. A few wide periods may exceed that already, and then the limit is 1, which also keeps the
  // bounds in order for std::clamp.
  return std::max(1.0, most / fit);
}

// Moves the view to start at this slot, held so that it doesn't run past the last period; at zoom
// 1 only 0 is left.
void HitChart::SetLeft(double left) {
  const double periods = series_ ? static_cast<double>(series_->Slots) : 0;
  const double most = std::max(0.0, periods - SlotsInView());
  // NaN would pass through std::clamp unchanged, so it is replaced first.
  left = std::clamp(std::isfinite(left) ? left : 0.0, 0.0, most);
  if (left != left_) {
    left_ = left;
    update();
  }
  // Done even when the position stayed, since callers also come here after the zoom, width or font
  // changed the bar's range.
  SyncScrollBar();
}

// Zooms about the pixel x, whose place on the axis stays put as far as the ends allow; a negative
// x means the plot's centre.
void HitChart::SetZoom(double zoom, double x) {
  const QRectF plot = PlotRect();
  if (x < 0) x = plot.center().x();
  x = std::clamp(x, plot.left(), plot.right());
  // Must be read before zoom_ changes, as Pitch depends on it. With left_ 10, x 100 pixels into
  // the plot and a pitch of 10 the anchor is 20; at twice the zoom the view starts at 20 - 100 /
  // 20 = 15.
  const double anchor = left_ + (x - plot.left()) / Pitch();
  zoom = std::clamp(std::isfinite(zoom) ? zoom : 1.0, 1.0, MaxZoom());
  if (zoom != zoom_) {
    zoom_ = zoom;
    update();
  }
  SetLeft(anchor - (x - plot.left()) / Pitch());
  // The bars have moved under a pointer that hasn't, so the hovered index no longer fits; the next
  // mouse move finds the new one.
  if (hovered_ >= 0) SetHovered(-1, {});
  // Sent even if the zoom was clamped back to what it was, so that listeners show the zoom in
  // force.
  emit ZoomChanged(zoom_);
}

double HitChart::ScrollUnit() const {
  // Pixels per step of the scroll bar: one, unless the whole axis would
  // take the bar past what its int can hold.
  const double total = series_ ? static_cast<double>(series_->Slots) * Pitch() : 0;
  // An axis of 5e9 pixels gets a unit of 5, so the bar's range stays near 1e9.
  return std::max(1.0, total / 1.0e9);
}

void HitChart::SyncScrollBar() {
  if (!scrollBar_) return;
  const double pitch = Pitch();
  const double unit = ScrollUnit();
  const double plotWidth = PlotRect().width();
  const double total = series_ ? static_cast<double>(series_->Slots) * pitch : 0;
  // Taking off half a unit before rounding up makes an excess of up to half a unit count as none,
  // so rounding errors at zoom 1 don't enable the bar.
  const int most = static_cast<int>(std::max(0.0, std::ceil((total - plotWidth) / unit - 0.5)));
  // Setting the range or value may emit valueChanged at once; the flag keeps that from reaching
  // SetLeft.
  syncing_ = true;
  scrollBar_->setRange(0, most);
  scrollBar_->setPageStep(std::max(1, static_cast<int>(plotWidth / unit)));
  scrollBar_->setSingleStep(std::max(1, static_cast<int>(std::lround(pitch / unit))));
  scrollBar_->setValue(static_cast<int>(std::min(static_cast<double>(most), std::round(left_ * pitch / unit))));
  scrollBar_->setEnabled(most > 0);
  syncing_ = false;
}

// The full height of the plot over the bar's slot, not the drawn bar. It may lie outside the plot
// when the bar is scrolled away; a bad index gives an empty rectangle.
QRectF HitChart::BarRect(int index) const {
  if (!series_ || index < 0 || static_cast<size_t>(index) >= series_->Bars.size()) return {};
  const QRectF plot = PlotRect();
  const double pitch = Pitch();
  const double x = plot.left() + (static_cast<double>(series_->Bars[static_cast<size_t>(index)].Slot) - left_) * pitch;
  return {x, plot.top(), std::max(pitch, 1.0), plot.height()};
}

int HitChart::BarAt(double x) const {
  if (!series_ || series_->Bars.empty()) return -1;
  const QRectF plot = PlotRect();
  if (x < plot.left() || x >= plot.right()) return -1;
  // The bars whose drawn column holds x; where several share a pixel, the
  // highest, which is the one seen.
  const double pitch = Pitch();
  const double width = std::max(pitch, 1.0);
  // A column starts at its slot's x and is at least a pixel wide, so narrow ones overlap. At a
  // pitch of 0.25, left_ 0 and x 10 pixels in, the candidates are slots 37 to 40; at a pitch of 20
  // and x 50 only slot 2 is left.
  const auto lowest = static_cast<int64_t>(std::floor(left_ + (x - width - plot.left()) / pitch)) + 1;
  const auto highest = static_cast<int64_t>(std::floor(left_ + (x - plot.left()) / pitch));
  const std::vector<ChartBar>& bars = series_->Bars;
  // Needs the bars in ascending slot order. Slots without a bar are stepped over, and if no
  // candidate has one the result is -1. Among equal heights the earliest wins.
  auto it = std::lower_bound(bars.begin(), bars.end(), lowest, [](const ChartBar& b, int64_t s) { return b.Slot < s; });
  int found = -1;
  for (; it != bars.end() && it->Slot <= highest; ++it)
    if (found < 0 || it->Hits > bars[static_cast<size_t>(found)].Hits) found = static_cast<int>(it - bars.begin());
  return found;
}

// Selects by index, as the keys do, and brings the bar into view.
void HitChart::Select(int index) {
  if (!series_ || series_->Bars.empty()) return;
  // Out of range indexes stop at the ends, so stepping left from bar 0 stays there.
  index = std::clamp(index, 0, static_cast<int>(series_->Bars.size()) - 1);
  selected_ = index;
  // Comes before the tooltip, whose position is taken from where the bar stands after scrolling.
  ScrollTo(index);
  update();
  Show(index);
  if (isVisible()) {
    const QRectF bar = BarRect(index);
    QToolTip::showText(mapToGlobal(QPoint(static_cast<int>(bar.center().x()), static_cast<int>(PlotRect().top()))),
                       BarText(series_->Bars[static_cast<size_t>(index)]), this);
  }
}

// Scrolls no further than needed: with ten slots in view from 0, slot 12 moves the start to 3. The
// series and the index must be valid, which Select makes sure of.
void HitChart::ScrollTo(int index) {
  const double slot = static_cast<double>(series_->Bars[static_cast<size_t>(index)].Slot);
  const double view = SlotsInView();
  if (slot < left_)
    SetLeft(slot);
  else if (slot + 1 > left_ + view)
    SetLeft(slot + 1 - view);
}

// Picks the bar whose text is announced: a hovered one wins over the index given, and the selected
// one is the fallback. With none of them the text is empty.
void HitChart::Show(int index) {
  if (hovered_ >= 0) index = hovered_;
  if (index < 0) index = selected_;
  emit BarShown(index >= 0 && series_ ? BarText(series_->Bars[static_cast<size_t>(index)]) : QString());
}

void HitChart::SetHovered(int index, const QPoint& global) {
  // Moves within one bar end here, so they cause no repaint and no new tooltip.
  if (index == hovered_) return;
  // Set before Show, which reads hovered_ to choose its text.
  hovered_ = index;
  update();
  Show(-1);
  if (index >= 0)
    QToolTip::showText(global, BarText(series_->Bars[static_cast<size_t>(index)]), this);
  else
    QToolTip::hideText();
}

std::vector<HitChart::AxisLabel> HitChart::XLabels() const {
  std::vector<AxisLabel> labels;
  if (!series_ || series_->Bars.empty()) return labels;
  const QFontMetricsF metrics(font());
  const QRectF plot = PlotRect();
  const double pitch = Pitch();
  const double gap = 2 * metrics.averageCharWidth();
  const Period of = series_->Of;
  // The finest step whose labels, each as wide as the widest of its kind,
  // keep a gap between them.
  std::optional<TickLevel> chosen;
  // On a day chart with a pitch of 3, a week is 21 pixels, too narrow for a date 70 wide with a
  // gap of 14. A month is at least 84 and holds a label of 50 with that gap, so months are chosen.
  for (const TickLevel level : TickLevels(of))
    if (LeastSlots(level, of) * pitch >= LabelWidth(metrics, level.unit) + gap) {
      chosen = level;
      break;
    }
  // When even the coarsest step is too tight the axis goes without labels.
  if (!chosen) return labels;
  const int64_t firstKey = PeriodKey(series_->Bars.front().First, of);
  const auto firstSlot = static_cast<int64_t>(std::floor(left_));
  const auto lastSlot = static_cast<int64_t>(std::ceil(left_ + SlotsInView()));
  const std::optional<DayNumber> from = KeyStart(firstKey + firstSlot, of);
  if (!from) return labels;
  const double top = plot.bottom() + std::ceil(metrics.height() / 4);
  // Starts at or before the first slot in view, so the first tick may lie left of the plot, even
  // at a negative slot; the box test below drops it.
  for (std::optional<DayNumber> tick = TickAtOrBefore(*from, *chosen); tick; tick = NextTick(*tick, *chosen)) {
    const int64_t slot = PeriodKey(*tick, of) - firstKey;
    if (slot > lastSlot) break;
    const QString text = QString::fromStdString(PeriodLabel(*tick, chosen->unit));
    const double textWidth = metrics.horizontalAdvance(text);
    const double tickX = plot.left() + (static_cast<double>(slot) - left_) * pitch;
    // A label of the chart's own period stands under its bar; a coarser one
    // starts where its period starts.
    const double x = chosen->unit == of ? tickX + (pitch - textWidth) / 2 : tickX;
    const QRectF box(x, top, textWidth, metrics.height());
    // The left edge gets half a pixel of tolerance for rounding. On the right a label may hang
    // over by half its width but not leave the widget. A dropped label loses its tick mark too, as
    // both are drawn from one entry.
    if (box.left() >= plot.left() - 0.5 && box.right() <= plot.right() + box.width() / 2 && box.right() <= width())
      labels.push_back({text, box, tickX});
  }
  return labels;
}

std::vector<HitChart::AxisLabel> HitChart::YLabels() const {
  std::vector<AxisLabel> labels;
  const QFontMetricsF metrics(font());
  const Layout layout = MakeLayout();
  const double tick = std::ceil(metrics.height() / 4);
  for (int i = 0;; ++i) {
    // Multiplied afresh rather than summed, so errors don't build up; the tolerance on the next
    // line keeps the top label despite rounding.
    const double value = layout.step * i;
    if (value > layout.top * (1 + 1e-12)) break;
    // With a top of 40 and a plot 200 high, the value 30 stands 150 pixels above the bottom.
    const double y = layout.plot.bottom() - value / layout.top * layout.plot.height();
    const QString text = ValueText(value);
    const double w = metrics.horizontalAdvance(text);
    labels.push_back(
        {text,
         QRectF(layout.plot.left() - tick - std::ceil(tick / 2) - w, y - metrics.height() / 2, w, metrics.height()),
         y});
  }
  return labels;
}

// Paints from back to front: background, grid, bars, hovered bar, selected bar, axes and focus
// frame.
void HitChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& pal = palette();
  // The widget is marked as opaque, so each pixel has to be covered here.
  painter.fillRect(rect(), pal.base());
  painter.setFont(font());
  if (!series_ || series_->Bars.empty()) {
    painter.setPen(pal.color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No saved hits yet"));
    if (hasFocus()) {
      QStyleOptionFocusRect option;
      option.initFrom(this);
      option.rect = rect().adjusted(1, 1, -1, -1);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    return;
  }
  const Layout layout = MakeLayout();
  const QRectF plot = layout.plot;
  const double tick = std::ceil(QFontMetricsF(font()).height() / 4);

  // The grid and y labels.
  QColor grid = pal.color(QPalette::Mid);
  for (const AxisLabel& label : YLabels()) {
    // Half a pixel off the whole number puts the line on a pixel's centre, so it falls on one row.
    const double y = std::round(label.Tick) + 0.5;
    painter.setPen(QPen(grid, 0, Qt::DotLine));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(pal.color(QPalette::Text));
    painter.drawLine(QPointF(plot.left() - tick, y), QPointF(plot.left(), y));
    painter.drawText(label.Box, Qt::AlignRight | Qt::AlignVCenter, label.Text);
  }

  // The bars in view only.
  painter.save();
  // Bars cut by the view's edge must not run over the y labels or the margin.
  painter.setClipRect(plot.adjusted(0, -1, 0, 1));
  const double pitch = Pitch();
  // At a pitch of 10 a bar is 8 wide with 1 free on each side. Below 4 there is no room for gaps,
  // and below 1 the bars overlap at one pixel each.
  const double barWidth = pitch >= 4 ? pitch * kBarShare : std::max(pitch, 1.0);
  const double inset = pitch >= 4 ? pitch * (1 - kBarShare) / 2 : 0;
  const std::vector<ChartBar>& bars = series_->Bars;
  // One slot to spare at both ends takes in bars that are partly in view. The search then starts
  // there, so a long history costs no more to paint than the part on show.
  const auto firstSlot = static_cast<int64_t>(std::floor(left_)) - 1;
  const double lastSlot = left_ + plot.width() / pitch + 1;
  auto it =
      std::lower_bound(bars.begin(), bars.end(), firstSlot, [](const ChartBar& b, int64_t s) { return b.Slot < s; });
  const QColor barColour = pal.color(QPalette::Highlight);
  auto barBox = [&](const ChartBar& bar) {
    const double x = plot.left() + (static_cast<double>(bar.Slot) - left_) * pitch + inset;
    // At least one pixel high, or a single hit beside a bar of thousands would vanish.
    const double h = std::max(1.0, static_cast<double>(bar.Hits) / layout.top * plot.height());
    return QRectF(x, plot.bottom() - h, barWidth, h);
  };
  for (; it != bars.end() && static_cast<double>(it->Slot) <= lastSlot; ++it) painter.fillRect(barBox(*it), barColour);
  // Painted over the plain bars, with the selected one after it, so a bar that is both shows as
  // selected. Either may be out of view, where the clip hides it.
  if (hovered_ >= 0) painter.fillRect(barBox(bars[static_cast<size_t>(hovered_)]), barColour.darker(130));
  if (selected_ >= 0) {
    // At least three pixels wide, so that a selected bar stands out among
    // bars of a pixel or less.
    QRectF box = barBox(bars[static_cast<size_t>(selected_)]);
    // A bar one pixel wide grows by one on each side and keeps its centre.
    if (box.width() < 3) box.adjust(-(3 - box.width()) / 2, 0, (3 - box.width()) / 2, 0);
    painter.fillRect(box, pal.color(QPalette::Text));
  }
  // The clip has to go before the axis labels, which lie outside the plot.
  painter.restore();

  // The x axis and its labels.
  painter.setPen(pal.color(QPalette::Text));
  painter.drawLine(QPointF(plot.left(), plot.bottom() + 0.5), QPointF(plot.right(), plot.bottom() + 0.5));
  painter.drawLine(QPointF(plot.left() - 0.5, plot.top()), QPointF(plot.left() - 0.5, plot.bottom()));
  for (const AxisLabel& label : XLabels()) {
    const double x = std::round(label.Tick);
    painter.drawLine(QPointF(x + 0.5, plot.bottom()), QPointF(x + 0.5, plot.bottom() + tick));
    painter.drawText(label.Box, Qt::AlignLeft | Qt::AlignTop, label.Text);
  }

  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void HitChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The same zoom may be out of reach at another width.
  zoom_ = std::clamp(zoom_, 1.0, MaxZoom());
  // Passing the same position clamps it to the new width and refits the scroll bar.
  SetLeft(left_);
  // The highest zoom follows the width, so the slider's place changes even if the zoom doesn't.
  emit ZoomChanged(zoom_);
}

void HitChart::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  const QRectF plot = PlotRect();
  // Any height within the plot counts, so a bar one pixel high can be hovered as easily as a tall
  // one.
  const int index = at.y() >= plot.top() && at.y() <= plot.bottom() ? BarAt(at.x()) : -1;
  SetHovered(index, event->globalPosition().toPoint());
}

void HitChart::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // Takes the bar that the last mouse move found; a click beside the bars leaves the selection as
  // it is.
  if (event->button() == Qt::LeftButton && hovered_ >= 0) {
    selected_ = hovered_;
    update();
    Show(-1);
  }
}

void HitChart::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The announced text falls back to the selected bar, if there is one.
  SetHovered(-1, {});
}

void HitChart::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (event->modifiers() & Qt::ControlModifier) {
    // One notch is 120 units and zooms by 1.25. As a power, finer wheels zoom in proportion and a
    // turn back undoes a turn forth, apart from the limits.
    if (delta.y() != 0) SetZoom(zoom_ * std::pow(1.25, delta.y() / 120.0), event->position().x());
  } else {
    const int along = delta.x() != 0 ? delta.x() : delta.y();
    // A notch moves a tenth of the view and at least one period: 5 with 50 in view. Turning the
    // wheel down gives a negative delta and so moves towards later periods.
    SetLeft(left_ - along / 120.0 * std::max(1.0, SlotsInView() / 10));
  }
  event->accept();
}

void HitChart::keyPressEvent(QKeyEvent* event) {
  const int count = series_ ? static_cast<int>(series_->Bars.size()) : 0;
  switch (event->key()) {
    case Qt::Key_Left:
      // With nothing selected, Left begins at the last bar and Right at the first; Select handles
      // steps past the ends.
      if (count) Select(selected_ < 0 ? count - 1 : selected_ - 1);
      break;
    case Qt::Key_Right:
      if (count) Select(selected_ < 0 ? 0 : selected_ + 1);
      break;
    case Qt::Key_Home:
      if (count) Select(0);
      break;
    case Qt::Key_End:
      if (count) Select(count - 1);
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus: {
      // Zooms about the selected bar if it is in view, otherwise about the plot's centre, which -1
      // stands for.
      double x = -1;
      if (selected_ >= 0) {
        const QRectF bar = BarRect(selected_);
        if (bar.intersects(PlotRect())) x = bar.center().x();
      }
      SetZoom(event->key() == Qt::Key_Minus ? zoom_ / 1.5 : zoom_ * 1.5, x);
      break;
    }
    case Qt::Key_0: SetZoom(1); break;
    // Returns without accepting, so keys the chart has no use for, such as Escape, go on to the
    // dialog.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void HitChart::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The focus frame is painted only while the chart has focus, so both focus events repaint.
  update();
}

void HitChart::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void HitChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
    // The size hints come from the font, so the layout has to ask for them again.
    updateGeometry();
    // Another font changes the y labels' width and with it the plot's, so the position and scroll
    // bar are fitted again.
    SetLeft(left_);
    update();
  }
}

// The dialog -------------------------------------------------------------

namespace {

// The order must match both the period box's items and the values of Period: CurrentPeriod looks
// up by the box's index, while SetPeriod and series_ use the value itself.
constexpr Period kPeriods[] = {Period::Day, Period::Month, Period::Year};
// Slider position 0 stands for zoom 1 and this one for the chart's highest zoom.
constexpr int kZoomSteps = 1000;

const char* PeriodName(Period period) {
  switch (period) {
    case Period::Day: return "day";
    case Period::Month: return "month";
    case Period::Year: return "year";
  }
  return "day";
}

// Written digit by digit, as QString::number takes no 128-bit value. A plus marks values above
// zero; zero has no sign.
QString SignedText(__int128 value) {
  const bool negative = value < 0;
  // Adding one before negating avoids overflow at the lowest value, whose opposite doesn't fit: -5
  // becomes 4, then 5.
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
  QString digits;
  // Runs at least once, so zero gives "0" and not an empty text.
  do {
    digits.prepend(QChar(static_cast<char16_t>(u'0' + static_cast<int>(magnitude % 10))));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) return u'-' + digits;
  return value > 0 ? u'+' + digits : digits;
}

}  // namespace

QString HistorySummary(const SavedHistory& history) {
  // Summed in 128 bits, so that large adjustments can't overflow the total.
  __int128 adjusted = 0;
  for (const HistoryAdjustment& a : history.Adjustments) adjusted += a.Hits;
  const size_t changes = history.Adjustments.size();
  return QStringLiteral("Undated: %1  Adjustments: %2 (%3 %4)  Saved count: %5")
      .arg(history.Days.Undated())
      .arg(SignedText(adjusted))
      .arg(changes)
      .arg(changes == 1 ? "change" : "changes")
      .arg(history.Saved.Count);
}

void ShowHitHistory(QWidget* owner, const std::function<SavedHistory()>& read) {
  // Read before any window exists, so an exception from read leaves with no dialog shown.
  SavedHistory history = read();
  HitHistoryDialog dialog(owner, std::move(history));
  CurrentDesktop().Exec(dialog);
}

namespace {

// The temporary's steps, each checked: a full disk may show only at the
// write, the sync or the close. errno is set when false.
bool WriteThenRename(const std::string& path, const QByteArray& bytes) {
  // For "a/b.csv" the folder is "a/" and the base "b.csv"; a bare name uses the current folder.
  // The temporary must share the file's folder, since a rename can't cross file systems.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "/." + base + ".XXXXXX";
  // mkstemp writes the name it chose over the X's in temp, which the later unlink and rename use.
  UniqueFd fd(mkstemp(temp.data()));
  if (fd.Get() < 0) return false;
  auto fail = [&] {
    // Closing and unlinking may change errno, so the first error is kept and put back for the
    // caller's message.
    const int saved = errno;
    fd.Reset();
    unlink(temp.c_str());
    errno = saved;
    return false;
  };
  // As a new file of this user's would be made.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old one is put back at once.
  umask(mask);
  // mkstemp makes the file readable by its owner alone; with a mask of 022 it now gets 0644.
  if (fchmod(fd.Get(), 0666 & ~mask) != 0) return fail();
  const char* data = bytes.constData();
  for (auto left = static_cast<size_t>(bytes.size()); left > 0;) {
    // May take only part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = write(fd.Get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the message.
      if (n == 0) errno = ENOSPC;
      return fail();
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The contents must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (fsync(fd.Get()) != 0) return fail();
  // Release gives up ownership first, so the Reset in fail can't close the same descriptor twice.
  if (close(fd.Release()) != 0) return fail();
  if (rename(temp.c_str(), path.c_str()) != 0) return fail();
  // The rename lasts once the folder is synced; a folder that cannot be
  // opened for that takes nothing back from the file.
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace

// True once the file is in place. On false the owner has already been shown the reason, so callers
// need not report it.
bool WriteWholeFile(QWidget* owner, const QString& path, const QByteArray& bytes) {
  // A temporary beside the file, renamed over it once whole: never a direct
  // write that a failure could leave half done.
  const std::string name = QFile::encodeName(path).toStdString();
  if (WriteThenRename(name, bytes)) return true;
  // Copied at once, as building the message may change errno.
  const int error = errno;
  ShowErrorReport(owner, "Unable to write to " + path.toStdString() + ": " + std::strerror(error));
  return false;
}

HitHistoryDialog::HitHistoryDialog(QWidget* owner, SavedHistory history)
    : QDialog(owner), history_(std::move(history)) {
  setObjectName(QStringLiteral("HitHistory"));
  setWindowTitle(QStringLiteral("Hit history"));
  if (owner) setFont(owner->window()->font());
  setSizeGripEnabled(false);
  // All three are built once here and live as long as the dialog, as the chart's pointer needs; a
  // change of period only switches the pointer.
  for (const Period period : kPeriods) series_[static_cast<size_t>(period)] = MakeSeries(history_.Days, period);

  auto* periodLabel = new QLabel(QStringLiteral("&Period:"), this);
  periodBox_ = new QComboBox(this);
  periodBox_->setObjectName(QStringLiteral("PeriodBox"));
  periodBox_->addItems({QStringLiteral("Day"), QStringLiteral("Month"), QStringLiteral("Year")});
  // Makes Alt+P, the label's mnemonic, move the focus to the box.
  periodLabel->setBuddy(periodBox_);
  auto* zoomLabel = new QLabel(QStringLiteral("Zoom:"), this);
  zoomSlider_ = new QSlider(Qt::Horizontal, this);
  zoomSlider_->setObjectName(QStringLiteral("ZoomSlider"));
  zoomSlider_->setRange(0, kZoomSteps);
  // The chart's own keys zoom by keyboard; the slider is for the mouse.
  zoomSlider_->setFocusPolicy(Qt::NoFocus);
  zoomSlider_->setToolTip(QStringLiteral("Zoom (Ctrl+wheel or +/- on the chart, 0 for all)"));
  zoomSlider_->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 20);

  chart_ = new HitChart(this);
  scrollBar_ = new QScrollBar(Qt::Horizontal, this);
  scrollBar_->setObjectName(QStringLiteral("ChartScrollBar"));
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  chart_->SetScrollBar(scrollBar_);

  summary_ = new QLabel(HistorySummary(history_), this);
  summary_->setObjectName(QStringLiteral("Summary"));
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  csvBtn_ = new QPushButton(QStringLiteral("Export CSV..."), this);
  csvBtn_->setObjectName(QStringLiteral("ExportCsvBtn"));
  imageBtn_ = new QPushButton(QStringLiteral("Save image..."), this);
  imageBtn_->setObjectName(QStringLiteral("SaveImageBtn"));
  closeBtn_ = new QPushButton(QStringLiteral("Close"), this);
  closeBtn_->setObjectName(QStringLiteral("CloseBtn"));
  closeBtn_->setDefault(true);

  status_ = new QStatusBar(this);
  status_->setObjectName(QStringLiteral("HistoryStatus"));
  statusText_ = new QLabel(status_);
  statusText_->setObjectName(QStringLiteral("HistoryStatusText"));
  status_->addWidget(statusText_, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(periodLabel);
  top->addWidget(periodBox_);
  top->addStretch(1);
  top->addWidget(zoomLabel);
  top->addWidget(zoomSlider_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(csvBtn_);
  buttons->addWidget(imageBtn_);
  buttons->addStretch(1);
  buttons->addWidget(closeBtn_);
  auto* column = new QVBoxLayout;
  column->addLayout(top);
  column->addWidget(chart_, 1);
  column->addWidget(scrollBar_);
  column->addWidget(summary_);
  column->addLayout(buttons);
  auto* outer = new QVBoxLayout(this);
  // The outer layout has no margins so that the status bar reaches the window's edges; the inner
  // column carries the style's margin instead.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
  column->setContentsMargins(margin, margin, margin, margin);
  outer->addLayout(column, 1);
  outer->addWidget(status_);

  setTabOrder(periodBox_, chart_);
  setTabOrder(chart_, csvBtn_);
  setTabOrder(csvBtn_, imageBtn_);
  setTabOrder(imageBtn_, closeBtn_);

  connect(periodBox_, &QComboBox::currentIndexChanged, this, [this] { ShowSeries(); });
  connect(chart_, &HitChart::BarShown, this, [this](const QString& text) {
    // An empty text means no bar is hovered or selected, and the hint on the controls takes its
    // place.
    statusText_->setText(
        text.isEmpty()
            ? QStringLiteral("Hover a bar or select one with Left/Right for its hits; Ctrl+wheel or +/- zooms")
            : text);
  });
  connect(chart_, &HitChart::ZoomChanged, this, [this](double zoom) {
    if (syncingZoom_) return;
    const double most = chart_->MaxZoom();
    syncingZoom_ = true;
    zoomSlider_->setEnabled(most > 1);
    // The scale is logarithmic, so equal slider moves multiply the zoom equally: with a highest
    // zoom of 100, zoom 10 sits at 500. A highest zoom of 1 would divide by log 1 = 0, hence the
    // test.
    zoomSlider_->setValue(most > 1 ? static_cast<int>(std::lround(std::log(zoom) / std::log(most) * kZoomSteps)) : 0);
    syncingZoom_ = false;
  });
  connect(zoomSlider_, &QSlider::valueChanged, this, [this](int value) {
    if (syncingZoom_) return;
    // Held while the chart zooms, so that its ZoomChanged doesn't push the slider being dragged to
    // a rounded place. The next line reverses the formula above: 500 of 1000 with a highest zoom
    // of 100 gives 10.
    syncingZoom_ = true;
    chart_->SetZoom(std::exp(std::log(chart_->MaxZoom()) * value / kZoomSteps));
    syncingZoom_ = false;
  });
  connect(csvBtn_, &QPushButton::clicked, this, [this] { Guarded(this, [this] { ExportCsvClick(); }); });
  connect(imageBtn_, &QPushButton::clicked, this, [this] { Guarded(this, [this] { SaveImageClick(); }); });
  connect(closeBtn_, &QPushButton::clicked, this, &QDialog::reject);

  // Follows the connections, so the first signals already fill the status text and set the slider.
  ShowSeries();
  periodBox_->setFocus();
}

HitHistoryDialog::~HitHistoryDialog() = default;

// The box's index is -1 when it has no current item; the clamp turns that into the first period.
Period HitHistoryDialog::CurrentPeriod() const { return kPeriods[std::clamp(periodBox_->currentIndex(), 0, 2)]; }

// The box's change signal leads to ShowSeries, so the box and the chart stay in step; setting the
// same period does nothing.
void HitHistoryDialog::SetPeriod(Period period) { periodBox_->setCurrentIndex(static_cast<int>(period)); }

void HitHistoryDialog::ShowSeries() { chart_->SetSeries(&series_[static_cast<size_t>(CurrentPeriod())]); }

std::map<QString, int64_t> HitHistoryDialog::Bars() const {
  std::map<QString, int64_t> bars;
  if (const ChartSeries* series = chart_->Series())
    for (const ChartBar& bar : series->Bars) bars[bar.Label] = bar.Hits;
  return bars;
}

QString HitHistoryDialog::StatusText() const { return statusText_->text(); }
QString HitHistoryDialog::SummaryText() const { return summary_->text(); }

// Rendered through paintEvent at the widget's present size, so the picture has the current zoom,
// scroll position and selection.
QImage HitHistoryDialog::ChartImage() const { return chart_->grab().toImage(); }

void HitHistoryDialog::ExportCsvClick() {
  // Read once, so the suggested name and the exported rows are of the same period.
  const Period period = CurrentPeriod();
  const std::optional<QString> path =
      AskSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("CSV files (*.csv);;All files (*)"),
                      QStringLiteral("csv"), QStringLiteral("hit-history-%1.csv").arg(PeriodName(period)));
  if (!path) return;
  // Made from the whole history, whatever part of it the chart is zoomed to.
  WriteWholeFile(this, *path, QByteArray::fromStdString(PeriodCsv(history_.Days, period)));
}

void HitHistoryDialog::SaveImageClick() {
  const std::optional<QString> path =
      AskSaveFileName(this, QStringLiteral("Save image"), QStringLiteral("PNG images (*.png);;All files (*)"),
                      QStringLiteral("png"), QStringLiteral("hit-history-%1.png").arg(PeriodName(CurrentPeriod())));
  if (!path) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoded in memory first, so a failure here throws before any file is touched.
  if (!ChartImage().save(&buffer, "PNG")) throw std::runtime_error("Unable to make the chart's picture");
  WriteWholeFile(this, *path, bytes);
}

}  // namespace tv
