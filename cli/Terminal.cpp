/*
 * Writes text to the standard streams, with control characters shown as "?" on a terminal unless
 * WriteAsIs is used, and holds back write failures until they are asked for. A ShownStream settles
 * at construction whether it faces a terminal and a UTF-8 locale, so the locale has to be set
 * before. Writing keeps the first error; CheckResultsWritten flushes and throws it.
 */
#include "cli/Terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Errors.h"

namespace tv {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool CanAsk(std::FILE* in, std::FILE* err) { return IsTerminal(in) && IsTerminal(err); }

void HoldClosedStandardStreams() {
  // Input is held write-only and the outputs read-only, so their use still fails, while files
  // opened later cannot take the numbers 0 to 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so the lowest free one is fd.
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

bool LocaleIsUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

std::string TerminalText(std::string_view bytes, bool utf8) {
  std::string shown;
  shown.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const bool c0 = byte < 0x20 || byte == 0x7F;
    const bool c1Byte = !utf8 && byte >= 0x80 && byte <= 0x9F;
    // In UTF-8 the C1 controls are C2 80 to C2 9F, so C2 9B becomes one "?" and C2 A9 stays. Other
    // bytes from 80 to 9F may be parts of longer characters and are kept.
    const bool c1Pair = utf8 && byte == 0xC2 && at + 1 < bytes.size() &&
                        static_cast<unsigned char>(bytes[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(bytes[at + 1]) <= 0x9F;
    if (c1Pair) ++at;  // one "?" for the one character
    shown += c0 || c1Byte || c1Pair ? '?' : bytes[at];
  }
  return shown;
}

ShownStream::ShownStream(std::FILE* stream)
    : stream_(stream), terminal_(IsTerminal(stream)), utf8_(terminal_ && LocaleIsUtf8()) {}

void ShownStream::Write(std::string_view text) {
  if (terminal_) {
    const std::string shown = TerminalText(text, utf8_);
    if (std::fwrite(shown.data(), 1, shown.size(), stream_) != shown.size()) NoteFailure();
  } else if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    NoteFailure();
  }
}

void ShownStream::WriteAsIs(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) NoteFailure();
}

void ShownStream::WriteLine(std::string_view text) {
  Write(text);
  // Put out directly, because Write would turn a newline into "?" on a terminal.
  if (std::fputc('\n', stream_) == EOF) NoteFailure();
}

void ShownStream::NoteFailure() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void ShownStream::CheckResultsWritten() {
  // Cleared so that NoteFailure does not take an older error for the flush's; buffered text may
  // fail only now.
  errno = 0;
  if (std::fflush(stream_) != 0) NoteFailure();
  if (error_ == 0 && std::ferror(stream_)) error_ = EIO;
  if (error_ == 0) return;
  // A closed standard output is held on /dev/null opened for reading (see
  // HoldClosedStandardStreams), where every write fails with EBADF.
  const std::string reason = error_ == EBADF ? "standard output is closed" : std::strerror(error_);
  throw Error("cannot write the results: " + reason);
}

int ReportFailure(ShownStream& messages, const std::exception& e) {
  messages.WriteLine("tallyvane-count: " + ErrorReportText(FailureMessage(e)));
  return 1;
}

}  // namespace tv
