// A fixed set of worker threads that each run one body to its end.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace tv {

class WorkPool {
 public:
  // body(k) runs on worker k, for k in [0, workers). When a thread cannot be
  // started the pool goes on with those that did; when none did, abort() is
  // called and the failure thrown. Each body must do its share and then take
  // over whatever work is left, so that any number of workers finishes it.
  WorkPool(unsigned workers, const std::function<void(unsigned)>& body, const std::function<void()>& abort);
  // Waits for every body to return.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The number of cores this process may use, at least 1.
  static unsigned Cores();

 private:
  std::vector<std::thread> threads_;
};

}  // namespace tv
