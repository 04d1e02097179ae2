// The "Hit history" dialog, built from saved histories made here: its bars
// per period, its value by hover and by keyboard, its axes, and what it
// writes to files.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/Errors.h"
#include "state/Ledger.h"
#include "tests/support/Files.h"
#include "tests/support/Isolation.h"
#include "tests/ui/DesktopTest.h"
#include "ui/HitHistory.h"
#include "ui/WindowFont.h"

namespace tv {
namespace {

using Bars = std::map<QString, int64_t>;

// The date must exist: the result of MakeDate is dereferenced unchecked.
DayNumber Day(int y, int m, int d) { return static_cast<DayNumber>(*MakeDate(y, m, d)); }

// Over a leap day and the ends of two years, with gaps between.
SavedHistory LeapHistory() {
  SavedHistory h;
  h.Days.AddDay(Day(2023, 12, 31), 4);
  h.Days.AddDay(Day(2024, 1, 1), 2);
  h.Days.AddDay(Day(2024, 2, 28), 1);
  h.Days.AddDay(Day(2024, 2, 29), 5);
  h.Days.AddDay(Day(2024, 3, 1), 3);
  h.Days.AddDay(Day(2024, 12, 31), 7);
  h.Days.AddDay(Day(2025, 1, 1), 1);
  h.Days.AddUndated(3);
  h.Adjustments = {{"2024-05-01T10:00:00Z", 10}, {"2024-06-01T10:00:00Z", -5}};
  // The parts add up to the saved count: 23 dated hits, 3 undated and 10 - 5 of adjustments make
  // 31.
  h.Saved = {static_cast<DateValue>(Day(2025, 1, 1)), 31};
  return h;
}

// Ten years of days, each with hits.
SavedHistory TenYears() {
  SavedHistory h;
  const DayNumber first = Day(2015, 1, 1);
  // Heights run from 1 to 500 and neighbours differ widely: from one day to the next the count
  // falls by 81 or rises by 419. Three leap days fall in the span, so 3650 days end on 2024-12-28,
  // not at the end of the year.
  for (DayNumber d = first; d < first + 3650; ++d) h.Days.AddDay(d, 1 + (d * 7919) % 500);
  return h;
}

// The save dialog answered with that path, as a user typing it would.
std::function<int(QDialog&)> SaveAs(const std::string& path, QString* title = nullptr) {
  // The title pointer is written to when the dialog is answered, so what it points to must live
  // until then.
  return [path, title](QDialog& d) {
    // A cast to a reference throws when the dialog is of another type, so a wrong dialog cannot
    // pass unnoticed.
    auto& dialog = dynamic_cast<QFileDialog&>(d);
    if (title) *title = dialog.windowTitle();
    dialog.selectFile(QString::fromStdString(path));
    // done() is protected in QFileDialog but public in QDialog, hence the cast. It ends the dialog
    // directly, without the checks that accepting makes of the name.
    static_cast<QDialog&>(dialog).done(QDialog::Accepted);
    return dialog.result();
  };
}

// Rectangles that merely share an edge do not intersect for QRectF, so labels may touch.
bool Overlap(const QRectF& a, const QRectF& b) { return a.intersects(b); }

}  // namespace

class HitHistoryTest : public tv::test::DesktopTest {
  Q_OBJECT

  // A dialog shown offscreen at a set size, its chart laid out.
  static std::unique_ptr<HitHistoryDialog> Shown(SavedHistory history, QSize size = {900, 500}) {
    auto d = std::make_unique<HitHistoryDialog>(nullptr, std::move(history));
    d->resize(size);
    d->show();
    // Only a warning, because QVERIFY returns without a value and cannot stand in a function that
    // has to return one.
    if (!QTest::qWaitForWindowExposed(d.get())) qWarning("dialog not exposed");
    return d;
  }

  static QPoint Centre(const QRectF& r) { return r.center().toPoint(); }

 private slots:

  void barsPerPeriod_data() {
    QTest::addColumn<int>("period");
    QTest::addColumn<Bars>("bars");
    QTest::addColumn<qint64>("periods");
    // The day axis has 368 places for 7 bars: 1 day of 2023, 366 of 2024 and 1 of 2025.
    QTest::newRow("day") << int(Period::Day)
                         << Bars{{"2023-12-31", 4}, {"2024-01-01", 2}, {"2024-02-28", 1}, {"2024-02-29", 5},
                                 {"2024-03-01", 3}, {"2024-12-31", 7}, {"2025-01-01", 1}}
                         << qint64(368);
    // February joins its two days, 1 + 5 = 6. The 14 places are December 2023, the twelve months
    // of 2024 and January 2025.
    QTest::newRow("month") << int(Period::Month) << Bars{{"2023-12", 4}, {"2024-01", 2}, {"2024-02", 6},
                                                         {"2024-03", 3}, {"2024-12", 7}, {"2025-01", 1}}
                           << qint64(14);
    // 2024 sums five days: 2 + 1 + 5 + 3 + 7 = 18. The 3 undated hits are in no bar.
    QTest::newRow("year") << int(Period::Year) << Bars{{"2023", 4}, {"2024", 18}, {"2025", 1}} << qint64(3);
  }
  void barsPerPeriod() {
    QFETCH(int, period);
    QFETCH(Bars, bars);
    QFETCH(qint64, periods);
    auto d = Shown(LeapHistory());
    d->SetPeriod(static_cast<Period>(period));
    QCOMPARE(d->Bars(), bars);
    // The axis runs through every period from the first to the last; the
    // empty ones are gaps at their own place.
    const ChartSeries& s = *d->Chart()->Series();
    QCOMPARE(s.Slots, periods);
    // Slots count from 0, so the last bar stands at one less than their number.
    QCOMPARE(s.Bars.front().Slot, 0);
    QCOMPARE(s.Bars.back().Slot, periods - 1);
    for (size_t i = 1; i < s.Bars.size(); ++i) {
      const int64_t apart = s.Bars[i].Slot - s.Bars[i - 1].Slot;
      const int64_t days = s.Bars[i].First - s.Bars[i - 1].First;
      // Only on the day axis do slots match days one for one: 1 January and 28 February 2024 are
      // 58 days and 58 slots apart. For months and years the slots need only rise.
      if (s.Of == Period::Day) QCOMPARE(apart, days);
      QVERIFY(apart >= 1);
    }
    // The summary covers the whole history, so it is the same whichever period is chosen.
    QCOMPARE(d->SummaryText(), QString("Undated: 3  Adjustments: +5 (2 changes)  Saved count: 31"));
  }

  void summaryText_data() {
    QTest::addColumn<QList<qint64>>("adjustments");
    QTest::addColumn<qint64>("undated");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<qint64>{} << qint64(0) << "Undated: 0  Adjustments: 0 (0 changes)  Saved count: 9";
    QTest::newRow("one down") << QList<qint64>{-4} << qint64(2)
                              << "Undated: 2  Adjustments: -4 (1 change)  Saved count: 9";
    // Past what one 64-bit value holds, the sum is still told exactly.
    QTest::newRow("beyond 64 bits") << QList<qint64>{INT64_MAX, INT64_MAX} << qint64(0)
                                    << "Undated: 0  Adjustments: +18446744073709551614 (2 changes)  Saved count: 9";
    // The lowest 64-bit value has no positive counterpart of the same width, so a text made by
    // flipping its sign would overflow.
    QTest::newRow("lowest") << QList<qint64>{INT64_MIN} << qint64(0)
                            << "Undated: 0  Adjustments: -9223372036854775808 (1 change)  Saved count: 9";
  }
  void summaryText() {
    QFETCH(QList<qint64>, adjustments);
    QFETCH(qint64, undated);
    QFETCH(QString, text);
    SavedHistory h;
    // The entries share one time stamp on purpose or not, each is still counted as a change of its
    // own.
    for (const qint64 a : adjustments) h.Adjustments.push_back({"2024-01-01T00:00:00Z", a});
    h.Days.AddUndated(undated);
    h.Saved.Count = 9;
    QCOMPARE(HistorySummary(h), text);
  }

  void hoverShowsTheValue() {
    // The bars hovered lie on the offscreen screen, where the mouse goes, also
    // at twice the pixels per point.
    auto d = Shown(LeapHistory(), {380, 280});
    d->SetPeriod(Period::Month);
    HitChart& chart = *d->Chart();
    // An index among the bars, not a place on the axis. The two agree up to March 2024 and then
    // part: December 2024 is bar 4 but slot 12.
    const int feb = 2;  // 2024-02
    QTest::mouseMove(&chart, Centre(chart.BarRect(feb)));
    // Retried, because the mouse move reaches the chart through the event loop.
    QTRY_COMPARE(d->StatusText(), QString("2024-02: 6 hits"));
    QCOMPARE(chart.Hovered(), feb);
    QTRY_COMPARE(QToolTip::text(), QString("2024-02: 6 hits"));
    // A month without hits is a gap: no value.
    const QRectF plot = chart.PlotRect();
    const double pitch = plot.width() / 14;
    // The middle of slot 6, counted from December 2023 as slot 0, is June 2024, a month without
    // hits.
    QTest::mouseMove(&chart, QPoint(static_cast<int>(plot.left() + 6.5 * pitch), Centre(plot).y()));
    QTRY_COMPARE(chart.Hovered(), -1);
    // Leaving a bar brings the prompt back, so the last value does not stay behind.
    QVERIFY2(d->StatusText().startsWith("Hover"), qPrintable(d->StatusText()));
    QTest::mouseMove(&chart, Centre(chart.BarRect(0)));
    QTRY_COMPARE(d->StatusText(), QString("2023-12: 4 hits"));
  }

  // Where bars are narrower than a pixel, the one told is the one drawn
  // there: the highest whose column holds the mouse.
  void hoverOverBarsNarrowerThanAPixel() {
    auto d = Shown(TenYears(), {700, 400});
    HitChart& chart = *d->Chart();
    const QRectF plot = chart.PlotRect();
    const auto& bars = chart.Series()->Bars;
    // The premise of the test: in a chart 700 points wide, more than five of the 3650 bars share
    // each point of width.
    QVERIFY(plot.width() / 3650 < 1);
    // Just inside the left edge, the middle, and just inside the right edge.
    for (const double x : {plot.left() + 0.5, plot.center().x(), plot.right() - 1.5}) {
      const int i = chart.BarAt(x);
      QVERIFY(i >= 0);
      const QRectF r = chart.BarRect(i);
      // The bar found may be narrower than a pixel, so up to one more to its right still counts as
      // holding the mouse.
      QVERIFY2(r.left() <= x && x < r.right() + 1, qPrintable(QString::number(x)));
      for (size_t j = 0; j < bars.size(); ++j) {
        const QRectF o = chart.BarRect(static_cast<int>(j));
        // Each bar is taken to cover at least one pixel from its left edge. Among those covering
        // x, none may be higher than the one reported.
        if (o.left() <= x && x < o.left() + std::max(o.width(), 1.0)) QVERIFY(bars[j].Hits <= bars[size_t(i)].Hits);
      }
    }
  }

  void keyboardSelection_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("shown");
    // Nothing is selected at first, so the first arrow key enters from its own side: Right at the
    // first bar, Left at the last.
    QTest::newRow("right selects the first") << QList<int>{Qt::Key_Right} << "2023-12-31: 4 hits";
    QTest::newRow("left selects the last") << QList<int>{Qt::Key_Left} << "2025-01-01: 1 hit";
    // The keys go from bar to bar and skip the empty days: 31 December, 1 January, 28 February, 29
    // February.
    QTest::newRow("over the leap day") << QList<int>{Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}
                                       << "2024-02-29: 5 hits";
    QTest::newRow("over the year's end") << QList<int>{Qt::Key_End, Qt::Key_Left} << "2024-12-31: 7 hits";
    // A further key at either end keeps the selection instead of wrapping round.
    QTest::newRow("stops at the last") << QList<int>{Qt::Key_End, Qt::Key_Right, Qt::Key_Right} << "2025-01-01: 1 hit";
    QTest::newRow("stops at the first") << QList<int>{Qt::Key_Home, Qt::Key_Left} << "2023-12-31: 4 hits";
  }
  void keyboardSelection() {
    QFETCH(QList<int>, keys);
    QFETCH(QString, shown);
    auto d = Shown(LeapHistory());
    d->SetPeriod(Period::Day);
    HitChart& chart = *d->Chart();
    chart.setFocus();
    for (const int key : keys) QTest::keyClick(&chart, static_cast<Qt::Key>(key));
    QCOMPARE(d->StatusText(), shown);
    // The status line and the selected bar's own text must agree, so the selection is checked as
    // well as what is shown.
    QCOMPARE(BarText(chart.Series()->Bars[static_cast<size_t>(chart.Selected())]), shown);
  }

  // Zoomed in, the view scrolls to the bar selected, and back.
  void selectionScrollsIntoView() {
    auto d = Shown(TenYears());
    HitChart& chart = *d->Chart();
    chart.setFocus();
    // More presses than the zoom has room for; the surplus ones must leave it at its maximum.
    for (int i = 0; i < 40; ++i) QTest::keyClick(&chart, Qt::Key_Plus);
    QCOMPARE(chart.Zoom(), chart.MaxZoom());
    QVERIFY(chart.MaxZoom() > 10);
    QVERIFY(d->findChild<QScrollBar*>("ChartScrollBar")->isEnabled());
    const QRectF plot = chart.PlotRect();
    // End and Home jump across the whole range, while the last Left moves by a single bar; each
    // must end with the bar fully in view.
    for (const Qt::Key key : {Qt::Key_End, Qt::Key_Home, Qt::Key_End, Qt::Key_Left}) {
      QTest::keyClick(&chart, key);
      const QRectF bar = chart.BarRect(chart.Selected());
      // The margin of 0.01 allows for rounding in floating point.
      QVERIFY2(bar.left() >= plot.left() - 0.01 && bar.right() <= plot.right() + 0.01, qPrintable(d->StatusText()));
    }
    // Left from the last bar, index 3649, gives index 3648, a day before the end of the range.
    QCOMPARE(d->StatusText(), QString("2024-12-27: ") + QString::number(chart.Series()->Bars[3648].Hits) + " hits");
    // The scroll bar moves the view; 0 shows the whole range again.
    auto* bar = d->findChild<QScrollBar*>("ChartScrollBar");
    bar->setValue(0);
    QCOMPARE(chart.FirstSlotInView(), 0.0);
    QTest::keyClick(&chart, Qt::Key_0);
    QCOMPARE(chart.Zoom(), 1.0);
    // With the whole range in view there is nothing to scroll, so the bar is disabled.
    QVERIFY(!bar->isEnabled());
  }

  void ctrlWheelZoomsAroundTheMouse() {
    auto d = Shown(TenYears());
    HitChart& chart = *d->Chart();
    const QRectF plot = chart.PlotRect();
    // A quarter of the way in, not the middle: a zoom around the middle of the view would pass
    // there without following the mouse.
    const QPointF at(plot.left() + plot.width() / 4, plot.center().y());
    // The slot under the mouse is the first slot in view plus the distance from the plot's left
    // edge divided by the width of one slot. Zooming changes both parts, but their sum must stay.
    const double slotBefore = chart.FirstSlotInView() + (at.x() - plot.left()) / (plot.width() / chart.SlotsInView());
    // An angle of 240 is two notches of an ordinary wheel, 120 each.
    QWheelEvent wheel(at, chart.mapToGlobal(at), {}, {0, 240}, Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                      false);
    // sendEvent() delivers at once, so the zoom can be read on the next line.
    QApplication::sendEvent(&chart, &wheel);
    QVERIFY(chart.Zoom() > 1.5);
    const double slotAfter = chart.FirstSlotInView() + (at.x() - plot.left()) / (plot.width() / chart.SlotsInView());
    QVERIFY(std::fabs(slotAfter - slotBefore) < 0.01);
    // The slider follows, and moves the zoom itself.
    auto* slider = d->ZoomSlider();
    QVERIFY(slider->value() > 0);
    slider->setValue(slider->maximum());
    QCOMPARE(chart.Zoom(), chart.MaxZoom());
  }

  // The labels of both axes never overlap one another or leave the chart,
  // and some are always there, at any size and zoom.
  void axisLabelsNeverOverlap_data() {
    QTest::addColumn<int>("period");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("zoomShare");  // of the way to the most zoom, on a log scale
    for (const Period p : {Period::Day, Period::Month, Period::Year})
      for (const QSize size : {QSize(320, 260), QSize(900, 500), QSize(2400, 1200)})
        for (const double zoom : {0.0, 0.5, 1.0})
          QTest::addRow("%s %dx%d zoom %.1f",
                        p == Period::Day     ? "day"
                        : p == Period::Month ? "month"
                                             : "year",
                        size.width(), size.height(), zoom)
              << int(p) << size << zoom;
  }
  void axisLabelsNeverOverlap() {
    QFETCH(int, period);
    QFETCH(QSize, size);
    QFETCH(double, zoomShare);
    auto d = Shown(TenYears(), size);
    d->SetPeriod(static_cast<Period>(period));
    HitChart& chart = *d->Chart();
    // A share of 0 gives zoom 1, the whole range, and 1 gives the most; 0.5 gives the square root,
    // so a maximum of 100 would be tried at 10.
    chart.SetZoom(std::pow(chart.MaxZoom(), zoomShare));
    for (const bool x : {true, false}) {
      const auto labels = x ? chart.XLabels() : chart.YLabels();
      // With fewer than two labels an axis gives no scale, and the check for overlaps would have
      // no pair to compare.
      QVERIFY2(labels.size() >= 2, x ? "x" : "y");
      for (size_t i = 0; i < labels.size(); ++i) {
        QVERIFY(chart.rect().toRectF().contains(labels[i].Box));
        for (size_t j = i + 1; j < labels.size(); ++j)
          QVERIFY2(!Overlap(labels[i].Box, labels[j].Box), qPrintable(labels[i].Text + " / " + labels[j].Text));
      }
    }
    // No x label reaches into the value axis.
    for (const auto& y : chart.YLabels())
      for (const auto& x : chart.XLabels()) QVERIFY(!Overlap(x.Box, y.Box));
  }

  // The value axis steps by 1, 2 or 5 times a power of ten, from 0 to at
  // least the highest bar.
  void valueAxisHasRoundSteps_data() {
    QTest::addColumn<qint64>("highest");
    // From a single hit up to the highest count a 64-bit value holds.
    for (const qint64 h : {qint64(1), qint64(7), qint64(12), qint64(999), qint64(123456789), qint64(INT64_MAX)})
      QTest::addRow("%lld", static_cast<long long>(h)) << h;
  }
  void valueAxisHasRoundSteps() {
    QFETCH(qint64, highest);
    SavedHistory h;
    h.Days.AddDay(Day(2024, 1, 1), highest);
    h.Days.AddDay(Day(2024, 1, 3), 1);
    auto d = Shown(std::move(h));
    const auto labels = d->Chart()->YLabels();
    QVERIFY(labels.size() >= 2);
    QCOMPARE(labels.front().Text, QString("0"));
    // The first label is 0, so the second one is the step itself.
    const double step = labels[1].Text.toDouble();
    // Divides the step by the power of ten at or below it, which leaves its leading digit: 200 /
    // 100 = 2.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    QVERIFY2(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9,
             qPrintable(labels[1].Text));
    // The labels are evenly spaced multiples of the step. The tolerance grows with the step, since
    // a double cannot hold the largest values exactly.
    for (size_t i = 1; i < labels.size(); ++i)
      QVERIFY(std::fabs(labels[i].Text.toDouble() - step * static_cast<double>(i)) <= step * 1e-9);
    // The tiny allowance is for the same rounding: INT64_MAX itself has no exact double.
    QVERIFY(labels.back().Text.toDouble() >= static_cast<double>(highest) * (1 - 1e-12));
  }

  // A history from the calendar's first day to its last: every period's
  // axis, zoomed all the way in, reaches its last bar by keyboard and by the
  // scroll bar, with labels apart.
  void historyAcrossTheWholeCalendar() {
    SavedHistory h;
    h.Days.AddDay(Day(1, 1, 1), 3);
    // Two bars at the ends of a very long axis: 9999 years, 119988 months or over 3.6 million
    // days. Any loss of precision in placing a slot would show at the far end.
    h.Days.AddDay(Day(9999, 12, 31), 8);
    auto d = Shown(std::move(h));
    for (const Period p : {Period::Day, Period::Month, Period::Year}) {
      d->SetPeriod(p);
      HitChart& chart = *d->Chart();
      // Set anew for each period, as the number of slots changes with it.
      chart.SetZoom(chart.MaxZoom());
      chart.setFocus();
      QTest::keyClick(&chart, Qt::Key_End);
      // Bar 1 is the last one; its centre must lie in the plot, not merely be selected.
      QVERIFY2(chart.PlotRect().contains(chart.BarRect(1).center()), qPrintable(d->StatusText()));
      QVERIFY(d->StatusText().endsWith(": 8 hits"));
      auto* bar = d->findChild<QScrollBar*>("ChartScrollBar");
      bar->setValue(0);
      QCOMPARE(chart.FirstSlotInView(), 0.0);
      // The scroll bar works in whole numbers, so its maximum must still map to the very end of
      // the axis and not fall short of the last bar.
      bar->setValue(bar->maximum());
      QVERIFY(chart.PlotRect().contains(chart.BarRect(1).center()));
      for (const bool x : {true, false}) {
        const auto labels = x ? chart.XLabels() : chart.YLabels();
        QVERIFY(!labels.empty());
        // Comparing neighbours is enough for labels that run in order along the axis.
        for (size_t i = 1; i < labels.size(); ++i) QVERIFY(!Overlap(labels[i - 1].Box, labels[i].Box));
      }
      chart.SetZoom(1);
      QVERIFY(chart.XLabels().size() >= 2);
    }
  }

  void emptyHistoryShowsNoBars() {
    SavedHistory h;
    h.Saved.Count = 12;
    auto d = Shown(std::move(h));
    QVERIFY(d->Bars().empty());
    HitChart& chart = *d->Chart();
    chart.setFocus();
    // Moving, jumping and zooming must all cope with having no bar; -1 is the selection when there
    // is none.
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_Plus}) QTest::keyClick(&chart, key);
    QCOMPARE(chart.Selected(), -1);
    QVERIFY(chart.XLabels().empty());
    // The chart is still drawn, as an empty one.
    QVERIFY(!d->ChartImage().isNull());
    QCOMPARE(d->SummaryText(), QString("Undated: 0  Adjustments: 0 (0 changes)  Saved count: 12"));
  }

  void exportCsvWritesThePeriodsRows_data() {
    QTest::addColumn<int>("period");
    QTest::addColumn<QString>("csv");
    // Periods without hits get no row. The undated hits follow as a last row, whichever period is
    // chosen.
    QTest::newRow("day") << int(Period::Day)
                         << "period,hits\n2023-12-31,4\n2024-01-01,2\n2024-02-28,1\n2024-02-29,5\n2024-03-01,3\n"
                            "2024-12-31,7\n2025-01-01,1\nundated,3\n";
    QTest::newRow("month") << int(Period::Month)
                           << "period,hits\n2023-12,4\n2024-01,2\n2024-02,6\n2024-03,3\n2024-12,7\n2025-01,1\n"
                              "undated,3\n";
    QTest::newRow("year") << int(Period::Year) << "period,hits\n2023,4\n2024,18\n2025,1\nundated,3\n";
  }
  void exportCsvWritesThePeriodsRows() {
    QFETCH(int, period);
    QFETCH(QString, csv);
    test::TempDir dir;
    auto d = Shown(LeapHistory());
    d->SetPeriod(static_cast<Period>(period));
    QString title;
    desktop.answers.push_back(SaveAs(dir.Path() + "rows.csv", &title));
    QTest::mouseClick(d->ExportCsvBtn(), Qt::LeftButton);
    QCOMPARE(title, QString("Export CSV"));
    // Success is silent: a box would mean that the write was refused.
    QVERIFY(desktop.boxes.empty());
    QCOMPARE(QString::fromStdString(dir.Read("rows.csv")), csv);
    // A name typed without a suffix gets ".csv"; a file there is replaced whole.
    dir.Write("again.csv", std::string(5000, 'x'));
    desktop.answers.push_back(SaveAs(dir.Path() + "again"));
    QTest::mouseClick(d->ExportCsvBtn(), Qt::LeftButton);
    // The old file's 5000 bytes are longer than the rows, so any of it left behind would show at
    // the end.
    QCOMPARE(QString::fromStdString(dir.Read("again.csv")), csv);
    // Two exports, two files: no temporary stays beside them.
    QCOMPARE(test::ListFolder(dir.Path()).size(), size_t(2));
    // Cancelled: nothing written, nothing asked.
    QTest::mouseClick(d->ExportCsvBtn(), Qt::LeftButton);
    // With no answer scripted the desktop rejects the save dialog, which is how a user's Cancel
    // arrives.
    QCOMPARE(test::ListFolder(dir.Path()).size(), size_t(2));
    QVERIFY(desktop.boxes.empty());
  }

  void saveImageWritesThePng() {
    test::TempDir dir;
    auto d = Shown(LeapHistory());
    // The name has no suffix; the file is looked for below as chart.png.
    desktop.answers.push_back(SaveAs(dir.Path() + "chart"));
    QTest::mouseClick(d->SaveImageBtn(), Qt::LeftButton);
    QVERIFY(desktop.boxes.empty());
    QImage image;
    QVERIFY(image.load(QString::fromStdString(dir.Path() + "chart.png"), "PNG"));
    const qreal ratio = d->Chart()->devicePixelRatioF();
    // The image is in device pixels, so on a scaled screen it is larger than the widget's size by
    // the ratio.
    QCOMPARE(image.size(), (QSizeF(d->Chart()->size()) * ratio).toSize());
    // The bars are there, in the palette's highlight.
    const QColor highlight = d->Chart()->palette().color(QPalette::Highlight);
    // Two points above the foot of the plot lies inside even a low bar. The point is scaled like
    // the image.
    const QPoint inBar =
        (QPointF(d->Chart()->BarRect(0).center().x(), d->Chart()->PlotRect().bottom() - 2) * ratio).toPoint();
    QCOMPARE(image.pixelColor(inBar).rgb(), highlight.rgb());
  }

  // A folder that refuses the write, or a disk that is full: a message names
  // the file and why, and nothing of the file is left, not even a temporary.
  void refusedWriteLeavesNothing_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<bool>("image");
    QTest::newRow("read-only folder, csv") << false << false;
    QTest::newRow("read-only folder, image") << false << true;
    QTest::newRow("full disk, csv") << true << false;
    QTest::newRow("full disk, image") << true << true;
  }
  void refusedWriteLeavesNothing() {
    QFETCH(bool, fullDisk);
    QFETCH(bool, image);
    test::TempDir dir;
    const std::string folder = dir.MakeDir("out");
    // Declared after the folder, so it is destroyed first and the mount is gone before the folder
    // is removed.
    std::optional<test::ScopedMount> mount;
    if (fullDisk) {
      mount.emplace(test::ScopedMount::Tmpfs(folder, 64 * 1024));
      // Mounting needs rights that not every machine grants; there the row is skipped, not failed.
      if (!mount->Unavailable().empty()) QSKIP(mount->Unavailable().c_str());
      QVERIFY(test::FillFileSystem(folder));
    } else if (geteuid() == 0) {
      // Permission bits do not stop root from writing, so root needs a mount that is read-only.
      // For other users the mode 0555 below is enough.
      mount.emplace(test::ScopedMount::ReadOnly(folder));
      if (!mount->Unavailable().empty()) QSKIP(mount->Unavailable().c_str());
    } else {
      QCOMPARE(chmod(folder.c_str(), 0555), 0);
    }
    // Taken after the disk was filled, so that whatever fills it counts as there before.
    const auto before = test::ListFolder(folder);
    auto d = Shown(LeapHistory());
    const std::string path = folder + (image ? "chart.png" : "rows.csv");
    desktop.answers.push_back(SaveAs(path));
    QTest::mouseClick(image ? d->SaveImageBtn() : d->ExportCsvBtn(), Qt::LeftButton);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    QCOMPARE(desktop.boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(desktop.boxes[0].text.startsWith(QString::fromStdString("Unable to write to " + path + ": ")),
             qPrintable(desktop.boxes[0].text));
    // The text must be longer than the same message with an empty reason, so some reason is given;
    // its wording depends on the system.
    QVERIFY(desktop.boxes[0].text.size() > QString::fromStdString("Unable to write to " + path + ": .").size());
    QCOMPARE(test::ListFolder(folder), before);
    // Gives the write permission back, so that the folder can be cleaned up.
    if (!fullDisk && !mount) QCOMPARE(chmod(folder.c_str(), 0755), 0);
    // The dialog stays, usable.
    QVERIFY(d->isVisible());
  }

  void keyboardAndLook() {
    QFont font = WindowFont();
    QWidget owner;
    owner.setFont(font);
    HitHistoryDialog d(&owner, LeapHistory());
    QCOMPARE(d.windowTitle(), QString("Hit history"));
    // In Qt a window does not take over its parent's font by itself, so the dialog has to see to
    // it.
    QCOMPARE(d.font(), font);
    d.show();
    // Keyboard focus exists only in the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.PeriodBox());
    QStringList seen;
    // Five Tabs make the full circle and end where they began. The zoom slider and the scroll bar
    // are not among the stops; the chart's own keys zoom and scroll.
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, QStringList({"HitChart", "ExportCsvBtn", "SaveImageBtn", "CloseBtn", "PeriodBox"}));
    // The period by keyboard.
    QTest::keyClick(d.PeriodBox(), Qt::Key_Down);
    QCOMPARE(d.CurrentPeriod(), Period::Month);
    // Six months have hits, out of the fourteen on the axis.
    QCOMPARE(d.Bars().size(), size_t(6));
    // The bars follow the desktop's palette.
    QPalette dark = d.palette();
    dark.setColor(QPalette::Highlight, QColor(200, 120, 0));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    d.Chart()->setPalette(dark);
    const QImage shot = d.ChartImage();
    const qreal ratio = d.Chart()->devicePixelRatioF();
    // Bar 2 is February 2024, now that the period is the month.
    QCOMPARE(shot.pixelColor(
                 (QPointF(d.Chart()->BarRect(2).center().x(), d.Chart()->PlotRect().bottom() - 2) * ratio).toPoint()),
             QColor(200, 120, 0));
    // The corner lies outside the bars and so shows the background, which is the palette's Base.
    QCOMPARE(shot.pixelColor(QPoint(1, 1) * ratio), QColor(20, 20, 20));
    // Escape closes.
    QTest::keyClick(d.Chart(), Qt::Key_Escape);
    QVERIFY(!d.isVisible());
    // Closing by Escape ends the dialog as rejected.
    QCOMPARE(d.result(), int(QDialog::Rejected));
  }

  void closeButtonCloses() {
    auto d = Shown(LeapHistory());
    QTest::mouseClick(d->CloseBtn(), Qt::LeftButton);
    QVERIFY(!d->isVisible());
  }

  // What reading the history throws goes to the error report, and no dialog
  // opens.
  void unreadableHistoryOpensNoDialog() {
    QWidget owner;
    bool dialogShown = false;
    // The one answer goes to whichever dialog comes first, so it notes whether that was the
    // history dialog; here it is the error box that takes it.
    desktop.answers.push_back([&](QDialog& dialog) {
      dialogShown = qobject_cast<HitHistoryDialog*>(&dialog) != nullptr;
      dialog.reject();
      return dialog.result();
    });
    Guarded(&owner, [&] {
      // The history is passed as a function that reads it, so the error arises inside
      // ShowHitHistory, and Guarded turns it into a box.
      ShowHitHistory(&owner, []() -> SavedHistory { throw LedgerError("The ledger /x/Tallyvane.ledger is damaged"); });
    });
    QVERIFY(!dialogShown);
    QCOMPARE(desktop.boxes.size(), size_t(1));
    // The text thrown has no full stop; the report adds it.
    QCOMPARE(desktop.boxes[0].text, QString("The ledger /x/Tallyvane.ledger is damaged."));
    QCOMPARE(desktop.boxes[0].icon, QMessageBox::Critical);
  }
};

}  // namespace tv

QTEST_MAIN(tv::HitHistoryTest)
#include "HitHistoryTest.moc"
