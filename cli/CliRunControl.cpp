/*
 * Turns SIGINT into a flag that a run can poll, caps the worker count under an address-space
 * limit, and appends a percentage to the status text.
 */
#include "cli/CliRunControl.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "counting/WorkPool.h"
#include "platform/Text.h"

namespace tv {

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
  // g_previous holds one handler, so scopes must not nest: an inner one would overwrite what the
  // outer has to restore.
  sigaction(SIGINT, &sa, &g_previous);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &g_previous, nullptr); }

unsigned FitJobsToAddressSpace(unsigned jobs) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
  // Each thread would otherwise reserve an arena of its own (64 MiB).
  ::mallopt(M_ARENA_MAX, 1);
  size_t stack = size_t(8) << 20;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
  }
  const rlim_t perWorker = rlim_t(stack) + (rlim_t(1) << 20);
  // With a 1 GiB limit and 8 MiB stacks, 256 MiB over 9 MiB gives 28 workers; a tiny limit still
  // gives one.
  const rlim_t most = std::max<rlim_t>(1, limit.rlim_cur / 4 / perWorker);
  const unsigned wanted = jobs ? jobs : WorkPool::Cores();
  return unsigned(std::min<rlim_t>(wanted, most));
}

std::string StatusWithPercent(const std::string& status, const RunProgress& progress) {
  if (progress.Total == 0) return status;
  // Rounds down, so 2 of 3 bytes show as 66%, and 100% appears only once Done reaches Total.
  const unsigned percent = unsigned(progress.Done * 100 / progress.Total);
  return status + FormatText("  %u%%", percent);
}

}  // namespace tv
