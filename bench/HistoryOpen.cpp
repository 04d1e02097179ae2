// Times the "Hit history" dialog's open with a generated history: from the
// history in hand to the dialog laid out and drawn whole, each of RUNS times.
// With --grab, also writes the dialog's picture as a PNG.
//
//   history-open [--days N] [--period day|month|year] [--runs N] [--grab FILE]
//                [--size WxH] [--zoom Z] [--select YYYY-MM-DD]
//
// --zoom and --select apply to the last run's picture: the chart zoomed Z
// times, the bar of that day (or its period) selected.
//
// Runs on any Qt platform; QT_QPA_PLATFORM=offscreen needs no display.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "counting/DayHits.h"
#include "state/TallyService.h"
#include "ui/HitHistory.h"
#include "ui/WindowFont.h"

namespace {

// Days from 2016-01-01 on (or back from the last day of 2025 for a year or
// less): a weekly rhythm, a slow rise and some noise, a few undated hits and
// adjustments.
tv::SavedHistory Generated(int days) {
  tv::SavedHistory h;
  const auto last = static_cast<tv::DayNumber>(*tv::MakeDate(2025, 12, 31));
  const tv::DayNumber first = last - days + 1;
  uint32_t noise = 12345;
  for (tv::DayNumber d = first; d <= last; ++d) {
    noise = noise * 1103515245U + 12345U;
    const int weekday = (d + 5) % 7;  // 0 Monday
    const double base = 40 + 25 * std::sin((d - first) / 58.0) + (weekday >= 5 ? -18 : 6);
    const auto hits = static_cast<int64_t>(std::max(0.0, base + static_cast<double>(noise >> 28)));
    // A quiet fortnight in late summer: a gap in the bars.
    if (tv::CalendarDateOf(d).Month == 8 && tv::CalendarDateOf(d).Day < 15) continue;
    h.Days.AddDay(d, hits);
  }
  h.Days.AddUndated(17);
  h.Adjustments = {{"2025-03-02T08:00:00Z", 250}, {"2025-09-14T17:30:00Z", -40}};
  h.Saved = {static_cast<tv::DateValue>(last), h.Days.Total() + 210};
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int days = 3650, runs = 5;
  tv::Period period = tv::Period::Day;
  std::string grab, select;
  double zoom = 1;
  int width = 0, height = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--days" && more) {
      days = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--runs" && more) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) width = height = 0;
    } else if (arg == "--zoom" && more) {
      zoom = std::atof(argv[++i]);
    } else if (arg == "--select" && more) {
      select = argv[++i];
    } else if (arg == "--grab" && more) {
      grab = argv[++i];
    } else if (arg == "--period" && more) {
      const std::optional<tv::Period> p = tv::ParsePeriod(argv[++i]);
      if (!p) {
        std::fprintf(stderr, "history-open: --period takes day, month or year\n");
        return 2;
      }
      period = *p;
    } else {
      std::fprintf(stderr,
                   "usage: history-open [--days N] [--period day|month|year] [--runs N] [--grab FILE] [--zoom Z] "
                   "[--size WxH] [--select YYYY-MM-DD]\n");
      return 2;
    }
  }
  QApplication::setFont(tv::WindowFont());
  const tv::SavedHistory history = Generated(days);
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer clock;
    clock.start();
    tv::HitHistoryDialog dialog(nullptr, history);
    dialog.SetPeriod(period);
    if (width > 0 && height > 0) dialog.resize(width, height);
    dialog.show();
    // Laid out and drawn whole, as its first frame is.
    QPixmap frame = dialog.grab();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("open %d: %.1f ms (%d days, %zu bars)\n", run + 1, ms, days, dialog.Bars().size());
    if (run < runs - 1 || grab.empty()) continue;
    tv::HitChart& chart = *dialog.Chart();
    if (zoom != 1) chart.SetZoom(zoom);
    if (const std::optional<tv::DayNumber> day = tv::ParseIsoDay(select)) {
      const auto& bars = chart.Series()->Bars;
      for (size_t b = 0; b < bars.size(); ++b)
        if (bars[b].First == tv::PeriodStart(*day, period)) chart.Select(static_cast<int>(b));
    }
    if (!select.empty() || zoom != 1) frame = dialog.grab();
    if (!frame.toImage().save(QString::fromStdString(grab), "PNG")) {
      std::fprintf(stderr, "history-open: cannot write %s\n", grab.c_str());
      return 1;
    }
  }
  return 0;
}
