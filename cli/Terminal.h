// What reaches the person at a terminal, and what a run may take for granted
// about its standard streams.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace tv {

bool IsTerminal(std::FILE* stream);

// A question is asked only where the person sees it and can answer: standard
// input and standard error both terminals. Everywhere else the answer is No.
bool CanAsk(std::FILE* in, std::FILE* err);

// Puts /dev/null, opened the other way round, on each of descriptors 0 to 2
// that is closed. Reads and writes there still fail as on a closed descriptor,
// but no file the run opens can take the number and receive the results or a
// message. Call it before anything else opens a file.
void HoldClosedStandardStreams();

// Whether the locale's character set is UTF-8, which decides what a C1 control
// looks like on the terminal.
bool LocaleIsUtf8();

// The bytes with every control character shown as "?": C0 (0x00 to 0x1F) and
// DEL always. C1 (U+0080 to U+009F, which a terminal may act on as it does on
// ESC, 0x9B being CSI) is the pair C2 80 to C2 9F in UTF-8, where a lone byte
// 0x80 to 0x9F is part of another character and stays; in a one-byte character
// set the byte itself is the control.
std::string TerminalText(std::string_view bytes, bool utf8);

// One output stream of the command line. On a terminal, text is written with
// its control characters shown as "?" (a file name must not clear the screen
// or overwrite its own line); to a file or pipe, byte for byte. The first
// failed write is remembered with its reason, which a later flush no longer
// knows.
class ShownStream {
 public:
  explicit ShownStream(std::FILE* stream);

  void Write(std::string_view text);
  // The text as Write shows it, then a line end as it is.
  void WriteLine(std::string_view text);
  // Byte for byte even on a terminal, for text that holds no control
  // character by construction (the JSON document).
  void WriteAsIs(std::string_view text);
  bool Terminal() const { return terminal_; }
  // Flushes, then throws Error "cannot write the results: <reason>" if any
  // write failed, so that a run whose results are lost saves nothing.
  void CheckResultsWritten();

 private:
  void NoteFailure();

  std::FILE* stream_;
  bool terminal_;
  bool utf8_;
  int error_ = 0;  // errno of the first failed write, 0 while all went well
};

// Writes "tallyvane-count: " and the failure's message as the error report
// shows it to `messages`; returns the exit status of a failed command, 1.
int ReportFailure(ShownStream& messages, const std::exception& e);

}  // namespace tv
