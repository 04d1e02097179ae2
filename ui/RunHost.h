// A count run on a thread of its own, so that the window's event loop keeps
// running: the run's calls to its host are carried out on the event thread,
// questions and the save included, and no failure crosses the event loop.
#pragma once

#include <QObject>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "counting/CountRun.h"

class QWidget;

namespace tv {

class BackgroundRun : public QObject {
  Q_OBJECT
 public:
  // `gui` is the window's own host; it is called on the event thread only.
  // Failures of the run go to the error report over `owner`.
  BackgroundRun(QWidget* owner, CountHost& gui, RunOptions options);
  // Stops a run still going and waits for its thread.
  ~BackgroundRun() override;
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  void Start();
  // The run ends within a fraction of a second with "Count stopped".
  void Stop() { stop_ = true; }
  bool StopAsked() const { return stop_; }
  bool Running() const { return running_; }

 signals:
  // On the event thread, after the run has ended and any failure was reported.
  void Finished();

 private:
  class ThreadHost;
  void OnEnded(std::exception_ptr error);

  QWidget* owner_;
  CountHost& gui_;
  RunOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> abandoned_{false};  // the window is going away: calls to it end the run
  bool running_ = false;
  int busyDepth_ = 0;  // busy cursors set on the run's behalf
  // Lives as long as this object: calls handed to the event thread refer to it.
  std::unique_ptr<ThreadHost> host_;
  std::thread thread_;
};

}  // namespace tv
