/*
 * Builds a self-contained HTML page from a finished run and puts it at the requested path.
 * WriteHtmlReport first compares the target with the files the run depends on, then has
 * HtmlReportPage join the settings, the tables and two SVG charts into one string. DayChart and
 * MonthChart turn hits into bars and ticks placed by slot number, and BarChart alone turns slots
 * into coordinates. Names and texts from the request, the rules and the log folder pass through
 * HtmlText on their way into the page. BarChart escapes nothing, so its captions, keys and labels
 * must be free of markup.
 */
#include "cli/HtmlReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <limits>

#include "counting/LogFiles.h"
#include "platform/DateText.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "state/SettingsLock.h"

namespace tv {

namespace {

// Does no checking of its own: cp must be at most U+10FFFF and no surrogate, which HtmlText
// ensures. Each branch puts the top bits in the lead byte and six bits in each byte after it, so
// U+2421 becomes E2 90 A1.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Characters the HTML parser reports as errors in the input stream.
bool IsHtmlNoncharacter(uint32_t cp) {
  // The last test ignores the plane and the lowest bit, so it matches the final two code points of
  // every plane: U+FFFE and U+FFFF, U+1FFFE and U+1FFFF, and so on.
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

std::string Number(int64_t n) { return FormatText("%" PRId64, n); }

// A coordinate with two decimals, the same in every locale (printf's %f would
// write a decimal comma in some).
std::string Coord(double v) {
  // Holds chart coordinates, which stay below a thousand. Fixed notation writes out every digit,
  // so a very large value would not fit.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

std::string HitsText(int64_t hits) { return Number(hits) + (hits == 1 ? " hit" : " hits"); }

// A whole step of 1, 2 or 5 times a power of ten that cuts 0..top into at most
// five parts.
int64_t TickStep(int64_t top) {
  // The division drops the remainder, so only whole steps are counted: for 11 it tries 11 / 1 =
  // 11, then 11 / 2 = 5, and returns 2. The largest int64_t, about 9.2e18, ends the search at
  // 2e18, before the multiplication can overflow.
  for (int64_t magnitude = 1;; magnitude *= 10)
    for (const int64_t f : {1, 2, 5})
      if (top / (magnitude * f) <= 5) return magnitude * f;
}

// Key and Label go into the SVG as they are, Key inside a quoted attribute, so both must need no
// escaping.
struct Bar {
  int64_t Slot = 0;  // position on the axis, in days or months from its start
  int64_t Hits = 0;
  std::string Key;    // YYYY-MM-DD or YYYY-MM
  std::string Label;  // the hover text
};

struct XTick {
  int64_t Slot = 0;
  std::string Label;
};

// Where the x labels stand: at the start of their slot on a time line of days,
// under the middle of it for the wider slots of months.
enum class LabelAt { Start, Middle };

// The chart's frame in viewBox units; the page scales it to the window.
constexpr double kWidth = 960, kHeight = 320, kLeft = 72, kRight = 40, kTop = 16, kBottom = 44;

// One bar per period with hits on a continuous axis of `slots` periods, so
// that periods without hits are gaps; y axis ticks from 0, x axis labels at
// `ticks`. Every bar is at least one unit high, so that no period with hits
// disappears beside a large one.
std::string BarChart(const std::string& kind, const std::string& keyAttribute, const std::string& caption,
                     const std::vector<Bar>& bars, int64_t slots, const std::vector<XTick>& ticks, LabelAt labelAt) {
  // Starting at 1 keeps the top of the axis above zero, and yOf divides by it.
  int64_t highest = 1;
  for (const Bar& b : bars) highest = std::max(highest, b.Hits);
  const int64_t step = TickStep(highest);
  // The axis ends on the first tick at or above the highest bar, unless that
  // tick is past the range of the counts.
  const int64_t parts = highest / step + (highest % step ? 1 : 0);
  // For a highest bar of 11 the step is 2, parts is 5 + 1 = 6 and the axis ends at 12. For the
  // largest int64_t the step is 2e18 and five parts would overflow, so the axis ends at the count
  // itself and its last tick is 8e18. The limit is divided rather than the product tested, because
  // the product is what could overflow.
  const int64_t top = parts <= std::numeric_limits<int64_t>::max() / step ? parts * step : highest;
  const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
  const double slotWidth = plotWidth / static_cast<double>(std::max<int64_t>(slots, 1));
  // Bars leave a fifth of the slot as a gap while a slot is at least three units wide. The plot is
  // 848 units wide, so that holds up to 282 slots; beyond that the bars touch, as gaps would be
  // too thin to see.
  const double barWidth = slotWidth >= 3 ? slotWidth * 0.8 : slotWidth;
  const double base = kTop + plotHeight;
  // SVG's y grows downwards: 0 hits lie on the base at 276 and the top of the axis at 16.
  const auto yOf = [&](int64_t v) { return base - static_cast<double>(v) / static_cast<double>(top) * plotHeight; };

  std::string svg = "<svg class=\"chart " + kind + "\" viewBox=\"0 0 " + Coord(kWidth) + " " + Coord(kHeight) +
                    "\" width=\"" + Coord(kWidth) + "\" height=\"" + Coord(kHeight) + "\" role=\"img\" aria-label=\"" +
                    caption + "\">\n";
  svg += "<g class=\"y axis\">\n";
  for (int64_t v = 0;; v += step) {
    const std::string y = Coord(yOf(v));
    svg += "<line class=\"grid\" x1=\"" + Coord(kLeft) + "\" x2=\"" + Coord(kWidth - kRight) + "\" y1=\"" + y +
           "\" y2=\"" + y + "\"/>";
    svg += "<text class=\"tick\" x=\"" + Coord(kLeft - 8) + "\" y=\"" + y + "\" dy=\"0.32em\" text-anchor=\"end\">" +
           Number(v) + "</text>\n";
    // Compares before adding, so v cannot overflow when the top is close to the limit of int64_t.
    // With step 2 and top 12, 10 is not above 10 and the loop goes on; 12 is, and it ends with the
    // top tick drawn.
    if (v > top - step) break;
  }
  svg += "</g>\n<g class=\"x axis\">\n";
  for (const XTick& t : ticks) {
    const double offset = labelAt == LabelAt::Middle ? 0.5 : 0.0;
    const std::string x = Coord(kLeft + (static_cast<double>(t.Slot) + offset) * slotWidth);
    svg += "<line class=\"mark\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + Coord(base) + "\" y2=\"" + Coord(base + 6) +
           "\"/>";
    svg += "<text class=\"tick\" x=\"" + x + "\" y=\"" + Coord(base + 22) + "\" text-anchor=\"middle\">" + t.Label +
           "</text>\n";
  }
  svg += "</g>\n<g class=\"bars\">\n";
  for (const Bar& b : bars) {
    // The y below is taken from this height, not from yOf, so a bar raised to the minimum still
    // stands on the base. One hit on an axis up to 1000 would be 0.26 units high; it is drawn 1
    // high, from 275 to 276.
    const double height = std::max(1.0, base - yOf(b.Hits));
    // The last term centres the narrowed bar in its slot.
    const double x = kLeft + static_cast<double>(b.Slot) * slotWidth + (slotWidth - barWidth) / 2;
    svg += "<rect class=\"bar " + kind + "\" " + keyAttribute + "=\"" + b.Key + "\" data-hits=\"" + Number(b.Hits) +
           "\" x=\"" + Coord(x) + "\" y=\"" + Coord(base - height) + "\" width=\"" + Coord(barWidth) + "\" height=\"" +
           Coord(height) + "\"><title>" + b.Label + "</title></rect>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

// The smallest of the steps that leaves at most `most` labels of `count`.
int64_t LabelStep(int64_t count, int64_t most, std::initializer_list<int64_t> steps) {
  // The division rounds up, since a label also stands at the start of an incomplete last step. For
  // 31 days and at most 8 labels, steps 1 and 2 give 31 and 16, and 7 gives 5, so 7 is chosen. The
  // steps must be in ascending order for the first match to be the smallest.
  for (const int64_t s : steps)
    if ((count + s - 1) / s <= most) return s;
  // Past the end of the list the last step grows tenfold until the labels fit: 1000 years at 50
  // would need 20, so the step becomes 500. The list must not be empty.
  int64_t s = *(steps.end() - 1);
  while ((count + s - 1) / s > most) s *= 10;
  return s;
}

// Also sets where both charts change from month labels to year labels: beyond ten times this, 120
// months.
constexpr int64_t kMostLabels = 12;

// The x labels of a continuous day axis: a few days, month starts, or year starts.
std::vector<XTick> DayTicks(DayNumber first, DayNumber last) {
  std::vector<XTick> ticks;
  // Both ends count, so a single day gives a span of 1.
  const int64_t span = int64_t{last} - first + 1;
  if (span <= 31) {
    // Up to 8 days are all labelled, 9 to 16 get every second day, and 17 to 31 one label a week,
    // counted from the first day.
    const int64_t every = LabelStep(span, 8, {1, 2, 7});
    for (int64_t d = 0; d < span; d += every) ticks.push_back({d, IsoDayText(static_cast<DayNumber>(first + d))});
    return ticks;
  }
  const CalendarDate a = CalendarDateOf(first), b = CalendarDateOf(last);
  // Counts the calendar months touched, both ends included: December 2025 to February 2026 is 12 +
  // 2 - 12 + 1 = 3.
  const int64_t months = (int64_t{b.Year} - a.Year) * 12 + b.Month - a.Month + 1;
  const bool byMonth = months <= 10 * kMostLabels;
  const Period period = byMonth ? Period::Month : Period::Year;
  const int64_t every = byMonth ? LabelStep(months, kMostLabels, {1, 2, 3, 6, 12})
                                : LabelStep(int64_t{b.Year} - a.Year + 1, kMostLabels, {1, 2, 5, 10, 20, 50});
  // The period holding the first day usually began before it. Its start would have a negative
  // slot, left of the plot, so the ticks begin with the next period.
  DayNumber at = PeriodStart(first, period);
  if (at < first) at = NextPeriodStart(at, period);
  for (; at <= last; at = NextPeriodStart(at, period)) {
    const CalendarDate d = CalendarDateOf(at);
    // The test is on the calendar and not on the distance from the first day, so labels fall on
    // round dates: a step of 3 gives January, April, July and October, and a step of 5 gives years
    // divisible by 5.
    if ((byMonth ? d.Month - 1 : d.Year) % every == 0) ticks.push_back({at - first, PeriodLabel(at, period)});
  }
  // Keeps the axis from being left without a label when no such date lies in the range.
  if (ticks.empty()) ticks.push_back({0, IsoDayText(first)});
  return ticks;
}

// Numbers months without a break at the year's end, so a difference is a distance in slots:
// December 2025 is 24311 and January 2026 is 24312.
int64_t MonthIndex(DayNumber day) {
  const CalendarDate d = CalendarDateOf(day);
  return int64_t{d.Year} * 12 + d.Month - 1;
}

std::string DayChart(const DayHits& hits) {
  const std::vector<DayCount>& days = hits.Days();
  if (days.empty()) return "<p class=\"none\">No hit with a date.</p>\n";
  // Relies on the days being in ascending order. Otherwise bars would get slots outside the axis.
  const DayNumber first = days.front().Day, last = days.back().Day;
  std::vector<Bar> bars;
  bars.reserve(days.size());
  for (const DayCount& d : days) {
    const std::string key = IsoDayText(d.Day);
    bars.push_back({int64_t{d.Day} - first, d.Hits, key, key + ": " + HitsText(d.Hits)});
  }
  return BarChart("day", "data-date", "Hits per day", bars, int64_t{last} - first + 1, DayTicks(first, last),
                  LabelAt::Start);
}

std::string MonthChart(const DayHits& hits) {
  const std::vector<PeriodCount> months = HitsPerPeriod(hits, Period::Month);
  if (months.empty()) return "<p class=\"none\">No hit with a date.</p>\n";
  // As with days, the periods must be in ascending order: the first and last set the axis, and
  // months between them without hits keep an empty slot.
  const int64_t first = MonthIndex(months.front().First);
  const int64_t slots = MonthIndex(months.back().First) - first + 1;
  std::vector<Bar> bars;
  bars.reserve(months.size());
  for (const PeriodCount& m : months)
    bars.push_back({MonthIndex(m.First) - first, m.Hits, m.Label, m.Label + ": " + HitsText(m.Hits)});
  std::vector<XTick> ticks;
  const bool byMonth = slots <= 10 * kMostLabels;
  // A range of n months holds at most n / 12 + 1 Januaries, and only Januaries are labelled by
  // year. For 121 months that is 11, so each year gets its label.
  const int64_t every = byMonth ? LabelStep(slots, kMostLabels, {1, 2, 3, 6, 12})
                                : LabelStep(slots / 12 + 1, kMostLabels, {1, 2, 5, 10, 20, 50});
  for (int64_t s = 0; s < slots; ++s) {
    const int64_t index = first + s;
    // Undoes MonthIndex. The month counts from 0, so January passes the tests for 0 below and the
    // printed number needs the 1 added: 24312 becomes 2026-01.
    const int64_t year = index / 12, month = index % 12;
    if (byMonth ? month % every == 0 : month == 0 && year % every == 0)
      ticks.push_back({s, byMonth ? FormatText("%04" PRId64 "-%02" PRId64, year, month + 1) : Number(year)});
  }
  if (ticks.empty()) ticks.push_back({0, months.front().Label});
  return BarChart("month", "data-month", "Hits per month", bars, slots, ticks, LabelAt::Middle);
}

// The class names must match those in the markup built below. BarChart's kind, "day" or "month",
// selects the bar colour. The dark scheme replaces only the variables, so a colour written
// directly into a rule would stay the same in both schemes.
constexpr const char* kStyle = R"(:root{color-scheme:light dark;--bg:#fff;--fg:#1c1e21;--muted:#5b616b;--grid:#dde1e6;
--row:#f3f5f8;--day:#2f6db0;--month:#7048b4}
@media (prefers-color-scheme:dark){:root{--bg:#15171b;--fg:#e4e7eb;--muted:#a2a9b4;--grid:#363b43;
--row:#1f2329;--day:#6ea9ea;--month:#b497f2}}
html{background:var(--bg);color:var(--fg)}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif}
main{max-width:72rem;margin:0 auto;padding:1.5rem}
h1{font-size:1.6rem;margin:0 0 1rem}
h2{font-size:1.2rem;margin:2rem 0 .6rem}
dl.run{display:grid;grid-template-columns:max-content 1fr;gap:.2rem 1rem;margin:0}
dt{color:var(--muted)}
dd{margin:0}
.text{white-space:pre-wrap;overflow-wrap:anywhere;font-family:ui-monospace,monospace}
table{border-collapse:collapse;min-width:20rem;max-width:100%}
th,td{padding:.25rem .75rem;text-align:left;vertical-align:top}
td.hits,th.hits{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tbody tr:nth-child(odd){background:var(--row)}
tfoot th,tfoot td{border-top:1px solid var(--grid);font-weight:600}
svg.chart{display:block;width:100%;height:auto;overflow:visible}
.chart text{fill:var(--muted);font-size:14px}
.chart .grid{stroke:var(--grid);stroke-width:1}
.chart .mark{stroke:var(--muted);stroke-width:1}
.bar.day{fill:var(--day)}
.bar.month{fill:var(--month)}
.bar:hover{opacity:.7}
.none,.undated{color:var(--muted)}
.exclude{display:block}
)";

// An empty text gets a visible mark in a class of its own, so it differs from a text that really
// reads "(empty)".
std::string TextCell(const std::string& text) {
  return text.empty() ? std::string("<span class=\"none\">(empty)</span>")
                      : "<span class=\"text\">" + HtmlText(text) + "</span>";
}

// The rules in force, as entries of the run's list; none without rules.
std::string RuleEntries(const HitRules& rules, const std::string& crawlerList) {
  std::string entries;
  if (!rules.Statuses.empty())
    entries +=
        "<dt>Status</dt><dd><span class=\"text status\">" + HtmlText(StatusListText(rules.Statuses)) + "</span></dd>\n";
  if (!rules.Excludes.empty()) {
    entries += "<dt>Exclude texts</dt><dd>";
    for (const std::string& text : rules.Excludes)
      entries += "<span class=\"text exclude\">" + HtmlText(text) + "</span>";
    entries += "</dd>\n";
  }
  if (rules.NoCrawlers) {
    entries += "<dt>Crawlers</dt><dd class=\"crawlers\">left out: " + Number(int64_t(rules.Crawlers.size())) +
               (rules.Crawlers.size() == 1 ? " signature" : " signatures");
    if (!crawlerList.empty()) entries += " of <span class=\"text\">" + HtmlText(crawlerList) + "</span>";
    entries += "</dd>\n";
  }
  if (rules.OnceADay) entries += "<dt>Once a day</dt><dd class=\"once-a-day\">a visitor counts once a day</dd>\n";
  return entries;
}

// What each rule in force left out, and the unreadable hits; none without rules.
std::string LeftOutTable(const HitRules& rules, const LeftOut& left) {
  // The rows follow the rules in force, not the counts: a rule that left nothing out still shows
  // its 0, while a rule not in force has no row. Keys and labels are literals and are therefore
  // not escaped.
  if (!rules.Any()) return {};
  std::string table =
      "<h2>Left out</h2>\n<table class=\"left-out\">\n<thead><tr><th scope=\"col\">Hits left out</th><th "
      "scope=\"col\" class=\"hits\">Hits</th></tr></thead>\n<tbody>\n";
  const auto row = [&](const char* key, const char* label, int64_t hits) {
    table += std::string("<tr data-rule=\"") + key + "\"><th scope=\"row\">" + label + "</th><td class=\"hits\">" +
             Number(hits) + "</td></tr>\n";
  };
  if (!rules.Excludes.empty()) row("excluded", "Excluded", left.Excluded);
  if (!rules.Statuses.empty()) row("status", "By status", left.Status);
  if (rules.NoCrawlers) row("crawlers", "Crawlers", left.Crawlers);
  if (rules.OnceADay) row("repeats", "Repeats", left.Repeats);
  // Belongs to no single rule, so it appears whenever the table does.
  row("unreadable", "Unreadable", left.Unreadable);
  table += "</tbody>\n<tfoot><tr><th scope=\"row\">All left out</th><td class=\"hits left-out-total\">" +
           Number(left.Total()) + "</td></tr></tfoot>\n</table>\n";
  return table;
}

}  // namespace

// Turns arbitrary bytes into valid UTF-8 that fits both element content and quoted attributes,
// since both kinds of quote are escaped. Each pass of the loop consumes at least one byte. Calling
// it on its own result would escape the ampersands again.
std::string HtmlText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  const size_t n = bytes.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (size_t i = 0; i < n;) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          // Control characters become visible symbols, tab and line feed included: 0x0A turns into
          // U+240A, so a line break in a name cannot break the line in the page. DEL has its
          // symbol outside that run and needs its own case.
          if (c < 0x20)
            AppendUtf8(out, 0x2400u + c);
          else if (c == 0x7F)
            AppendUtf8(out, 0x2421);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte sets the length and the range of the second byte, which
    // rules out overlong forms, surrogates and code points past U+10FFFF. A
    // sequence that breaks off is one U+FFFD, as browsers decode it.
    size_t length = 0;
    uint32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Bytes that no branch takes, such as a stray continuation byte, 0xC0 or 0xF5, leave length at
    // 0. The loop below is then skipped and that single byte becomes one U+FFFD.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0Fu;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07u;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    size_t used = 1;
    // Stops in front of the byte that does not fit, which is then read afresh. E2 82 41 gives one
    // U+FFFD for the first two bytes and then the letter A; E2 82 AC runs to the end and gives
    // U+20AC.
    while (length != 0 && used < length && i + used < n) {
      const unsigned char next = at(i + used);
      if (next < low || next > high) break;
      cp = cp << 6 | (next & 0x3Fu);
      // Only the second byte has a narrowed range; those after it may be any continuation byte.
      low = 0x80;
      high = 0xBF;
      ++used;
    }
    AppendUtf8(out, length != 0 && used == length && !IsHtmlNoncharacter(cp) ? cp : kReplacement);
    i += used;
  }
  return out;
}

std::string HtmlReportPage(const RunRequest& request, const RunOutcome& outcome, const std::string& crawlerList) {
  // The policy blocks scripts and anything loaded from elsewhere and allows only inline styles and
  // data: images. A script or an external style sheet added to the page would not run or load
  // until the policy is changed too.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "img-src data:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>Tallyvane report</title>\n<style>\n";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<main>\n<h1>Tallyvane report</h1>\n<dl class=\"run\">\n";
  // Folder and mask play no part when the log comes from standard input, so they are not shown.
  if (request.StandardInput) {
    page += "<dt>Log</dt><dd>standard input</dd>\n";
  } else {
    page += "<dt>Folder</dt><dd>" + TextCell(request.Folder) + "</dd>\n";
    page += "<dt>Mask</dt><dd>" + TextCell(request.Mask) + "</dd>\n";
  }
  page += "<dt>Match text 1</dt><dd>" + TextCell(request.Match1) + "</dd>\n";
  page += "<dt>Match text 2</dt><dd>" + TextCell(request.Match2) + "</dd>\n";
  page += RuleEntries(outcome.Rules, crawlerList) + "</dl>\n";

  page += "<h2>Files</h2>\n";
  if (!outcome.FilesFound) page += "<p class=\"none\">No file matched the mask.</p>\n";
  page +=
      "<table class=\"files\">\n<thead><tr><th scope=\"col\">File</th><th scope=\"col\" "
      "class=\"hits\">Hits</th></tr></thead>\n<tbody>\n";
  for (const FileHits& f : outcome.Files)
    page += "<tr><td class=\"text\">" + HtmlText(f.Name) + "</td><td class=\"hits\">" + Number(f.Hits) + "</td></tr>\n";
  page += "</tbody>\n<tfoot><tr><th scope=\"row\">All files</th><td class=\"hits total\">" + Number(outcome.TotalHits) +
          "</td></tr></tfoot>\n</table>\n";

  page += "<p class=\"latest\">Latest date: ";
  // Zero or below stands for no date at all and must not reach the conversion to a day.
  if (outcome.HighDate > 0) {
    const std::string iso = IsoDayText(static_cast<DayNumber>(outcome.HighDate));
    page += "<time datetime=\"" + iso + "\">" + iso + "</time> (" + HtmlText(ShortDateText(outcome.HighDate)) + ")";
  } else {
    page += "none";
  }
  page += "</p>\n";
  // The charts have no place for hits without a date, so their number is given here.
  if (outcome.Days.Undated() > 0)
    page += "<p class=\"undated\" data-hits=\"" + Number(outcome.Days.Undated()) +
            "\">Hits with no date: " + Number(outcome.Days.Undated()) + "</p>\n";
  page += LeftOutTable(outcome.Rules, outcome.Left);

  page += "<h2>Hits per day</h2>\n" + DayChart(outcome.Days);
  page += "<h2>Hits per month</h2>\n" + MonthChart(outcome.Days);
  page += "</main>\n</body>\n</html>\n";
  return page;
}

void WriteHtmlReport(const std::string& fileName, const RunRequest& request, const RunOutcome& outcome,
                     const std::vector<std::string>& keep, const std::string& crawlerList) {
  // The page must never take the place of what the run read or saves into.
  struct stat target;
  // When stat fails, as it does for a new file, there is nothing to compare and the checks are
  // skipped. Device and inode are compared instead of names, so another spelling of the path, a
  // symbolic link or a hard link to the same file is recognised too.
  if (stat(fileName.c_str(), &target) == 0) {
    const auto same = [&target](const std::string& path) {
      struct stat s;
      return stat(path.c_str(), &s) == 0 && s.st_dev == target.st_dev && s.st_ino == target.st_ino;
    };
    for (const std::string& path : keep)
      if (!path.empty() && same(path))
        throw SettingsError(FormatText("Unable to write to %s: it holds the saved values", fileName.c_str()));
    if (!crawlerList.empty() && same(crawlerList))
      throw SettingsError(FormatText("Unable to write to %s: the run read its crawler list from it", fileName.c_str()));
    if (!request.StandardInput) {
      // File names are appended to this prefix with no separator added, so it has to end in one
      // where it names a folder. Standard input has no path to compare.
      const std::string folder = SearchFolder(request.Folder + request.Mask);
      for (const FileHits& f : outcome.Files)
        if (same(folder + f.Name))
          throw SettingsError(FormatText("Unable to write to %s: the run counted that file", fileName.c_str()));
    }
  }
  // The page is complete in memory before ReplaceFile is called, so an exception while building it
  // leaves an existing report untouched.
  ReplaceFile(fileName, HtmlReportPage(request, outcome, crawlerList));
}

}  // namespace tv
