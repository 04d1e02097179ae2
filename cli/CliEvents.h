// What a count run shows on the command line while it goes on: the result
// lines on standard output (not with --json), and on a terminal's standard
// error a status line with the share of the bytes read.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/Terminal.h"
#include "counting/CountRun.h"

namespace tv {

class CliEvents : public RunEvents {
 public:
  // lines: whether result lines go to `out`; statusOnErr: whether `err` shows
  // the status line (a terminal).
  CliEvents(std::FILE* out, std::FILE* err, bool lines, bool statusOnErr);

  void ResultLine(const std::string& line) override;
  void Status(const std::string& text) override;
  void Progress(const RunProgress& progress) override;

  // Takes the status line off the terminal so that the next line starts clean.
  void ClearStatus();
  // Standard output, for the lines written after the run and the JSON document.
  ShownStream& Results() { return results_; }
  // Throws when a result line could not be written; see ShownStream.
  void CheckResultsWritten() { results_.CheckResultsWritten(); }

 private:
  // The status line is drawn at most ten times a second.
  void DrawStatus(bool now);

  std::FILE* out_;
  std::FILE* err_;
  bool lines_;
  bool statusOnErr_;
  bool statusShown_ = false;
  ShownStream results_{out_};
  ShownStream status_{err_};
  std::string statusText_;
  RunProgress progress_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tv
