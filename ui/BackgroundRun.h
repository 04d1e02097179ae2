// A count run on a thread of its own, so that the window's event loop keeps
// running: the run's events are carried out on the event thread, in order and
// in batches, and its outcome or failure comes back there too.
#pragma once

#include <QObject>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "counting/CountRun.h"

namespace tv {

class BackgroundRun : public QObject {
  Q_OBJECT
 public:
  // `gui` hears the events on the event thread only (not FileCounted: the
  // outcome holds each file's hits). The request's stop flag is this run's own.
  BackgroundRun(RunEvents& gui, RunRequest request);
  // Stops a run still going and waits for its thread.
  ~BackgroundRun() override;
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  void Start();
  // The run ends within a fraction of a second with "Count stopped".
  void Stop() { stop_ = true; }
  bool StopAsked() const { return stop_; }

  // After Ended: the outcome of a run that did not fail, else its failure.
  std::optional<RunOutcome>& Outcome() { return outcome_; }
  std::exception_ptr Failure() const { return failure_; }

 signals:
  // On the event thread, once the outcome is complete or the run has failed,
  // after every event of the run before it.
  void Ended();

 private:
  class ThreadEvents;
  void OnEnded();

  RunEvents& gui_;
  RunRequest request_;
  std::atomic<bool> stop_{false};
  std::optional<RunOutcome> outcome_;
  std::exception_ptr failure_;
  // Lives as long as this object: calls handed to the event thread refer to it.
  std::unique_ptr<ThreadEvents> events_;
  std::thread thread_;
};

}  // namespace tv
