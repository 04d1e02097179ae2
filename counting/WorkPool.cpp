/*
 * Starts the threads in the constructor and joins them in the destructor, so the body's captured
 * data must outlive the pool.
 */
#include "counting/WorkPool.h"

#include <sched.h>

namespace tv {

WorkPool::WorkPool(unsigned workers, const std::function<void(unsigned)>& body, const std::function<void()>& abort) {
  threads_.reserve(workers);
  // Letting the exception out with threads already running would destroy joinable threads, which
  // ends the process.
  try {
    for (unsigned k = 0; k < workers; ++k) threads_.emplace_back(body, k);
  } catch (...) {
    // Fewer workers (a tight address-space limit, say) still do all the work.
    if (!threads_.empty()) return;
    abort();
    throw;
  }
}

WorkPool::~WorkPool() {
  for (std::thread& t : threads_) t.join();
}

// The affinity mask is asked first, since it can allow fewer cores than the machine has.
unsigned WorkPool::Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace tv
