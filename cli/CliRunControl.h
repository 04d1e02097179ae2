// What the command line adds around a count run: the number of workers, Ctrl-C
// as a stop request, and the status line's percentage.
#pragma once

#include <atomic>
#include <string>

#include "counting/RunOptions.h"

namespace tv {

// While it lives, SIGINT sets Interrupted() instead of ending the program, and
// interrupts a read from the terminal so that a question is answered No.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};
std::atomic<bool>& Interrupted();

// Under a limit on the address space (ulimit -v), the workers share one
// allocation arena and are no more than a quarter of the limit holds, each
// with its thread stack; returns the number of workers to use.
unsigned FitJobsToAddressSpace(unsigned jobs);

// The status text with the share of the listed bytes read so far.
std::string StatusWithPercent(const std::string& status, const RunProgress& progress);

}  // namespace tv
