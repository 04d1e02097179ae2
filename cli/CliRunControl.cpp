#include "cli/CliRunControl.h"

#include <signal.h>

#include <cstdlib>

#include "platform/Text.h"

namespace tv {

std::optional<unsigned> ParseJobs(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  if (n < 1 || n > 1024) return {};
  return unsigned(n);
}

std::atomic<bool>& Interrupted() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

struct sigaction g_previous;

extern "C" void OnInterrupt(int) { Interrupted().store(true); }

}  // namespace

InterruptScope::InterruptScope() {
  Interrupted().store(false);
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a terminal read returns, and is taken as No
  sigaction(SIGINT, &sa, &g_previous);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &g_previous, nullptr); }

std::string StatusWithPercent(const std::string& status, const RunProgress& progress) {
  if (progress.Total == 0) return status;
  const unsigned percent = unsigned(progress.Done * 100 / progress.Total);
  return status + FormatText("  %u%%", percent);
}

}  // namespace tv
