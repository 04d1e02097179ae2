/*
 * Keeps one redrawable status line on err_ apart from the result lines: text and progress are
 * stored separately, either change redraws both, and a result line erases it first.
 */
#include "cli/CliEvents.h"

#include "cli/CliRunControl.h"

namespace tv {

CliEvents::CliEvents(std::FILE* out, std::FILE* err, bool lines, bool statusOnErr)
    : out_(out), err_(err), lines_(lines), statusOnErr_(statusOnErr) {}

void CliEvents::ClearStatus() {
  if (!statusShown_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  statusShown_ = false;
}

void CliEvents::ResultLine(const std::string& line) {
  ClearStatus();
  if (lines_) results_.WriteLine(line);
}

void CliEvents::Status(const std::string& text) {
  statusText_ = text;
  DrawStatus(false);
}

void CliEvents::Progress(const RunProgress& progress) {
  progress_ = progress;
  DrawStatus(false);
}

void CliEvents::DrawStatus(bool now) {
  if (!statusOnErr_) return;
  const auto t = std::chrono::steady_clock::now();
  // A skipped draw loses nothing, since the next one uses the stored values; after ClearStatus the
  // next call draws without waiting.
  if (!now && statusShown_ && t - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = t;
  const std::string text = StatusWithPercent(statusText_, progress_);
  std::fflush(out_);
  std::fputs("\r", err_);
  status_.Write(text);
  // Erases what a longer earlier text left behind.
  std::fputs("\x1b[K", err_);
  std::fflush(err_);
  statusShown_ = true;
}

}  // namespace tv
