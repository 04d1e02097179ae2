#include "ui/BackgroundRun.h"

#include <QMetaObject>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tv {

// The events as the run's thread makes them: every call is handed to the
// event thread, none waits there. Each file's hits come back with the
// outcome; the window shows them as its lines only.
class BackgroundRun::ThreadEvents : public RunEvents {
 public:
  explicit ThreadEvents(BackgroundRun& run) : run_(run) {}

  void Begun() override {
    Tell([this] { gui().Begun(); });
  }
  // Result lines in a row go over in one call, and a status call not yet
  // carried out takes a newer status instead of another call: thousands of
  // small files cost the event thread no status it would never show.
  void ResultLine(const std::string& line) override {
    {
      std::lock_guard<std::mutex> lock(callsMutex_);
      if (openLines_) {
        openLines_->push_back(line);
        return;
      }
    }
    auto lines = std::make_shared<std::vector<std::string>>(1, line);
    Tell(
        [this, lines] {
          for (const std::string& l : *lines) gui().ResultLine(l);
        },
        lines);
  }
  void Status(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(callsMutex_);
      if (openStatus_) {
        *openStatus_ = text;
        return;
      }
    }
    auto status = std::make_shared<std::string>(text);
    Tell([this, status] { gui().Status(*status); }, nullptr, status);
  }
  void Progress(const RunProgress& progress) override {
    Tell([this, progress] { gui().Progress(progress); });
  }

  // The outcome goes over as soon as it is complete, while the run still lets
  // its workers go, so that the window's question does not wait for them.
  void Counted(const RunOutcome& outcome) override {
    told_ = true;
    Tell([this, outcome] {
      run_.outcome_ = outcome;
      run_.OnEnded();
    });
  }
  // The run has ended; after every call made before it, OnEnded runs with the
  // outcome or the failure, unless Counted took the outcome over already.
  void Ended(std::optional<RunOutcome> outcome, std::exception_ptr failure) {
    if (told_) return;
    Tell([this, outcome = std::move(outcome), failure]() mutable {
      run_.outcome_ = std::move(outcome);
      run_.failure_ = failure;
      run_.OnEnded();
    });
  }

 private:
  RunEvents& gui() { return run_.gui_; }

  // Calls reach the event thread in the order made, in batches: one posted
  // event carries every call made until it runs, so thousands of small files
  // do not cost the event thread thousands of events and wake-ups.
  // `lines` and `status`: what later calls may still add to, until the batch
  // is carried out (or, for lines, another call comes in between).
  template <class F>
  void Tell(F f, std::shared_ptr<std::vector<std::string>> lines = nullptr,
            std::shared_ptr<std::string> status = nullptr) {
    bool post;
    {
      std::lock_guard<std::mutex> lock(callsMutex_);
      calls_.emplace_back(std::move(f));
      openLines_ = std::move(lines);
      if (status) openStatus_ = std::move(status);
      post = !drainPosted_;
      drainPosted_ = true;
    }
    if (post)
      QMetaObject::invokeMethod(
          &run_, [this] { CarryOut(); }, Qt::QueuedConnection);
  }

  // On the event thread.
  void CarryOut() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(callsMutex_);
      calls.swap(calls_);
      drainPosted_ = false;
      openLines_.reset();
      openStatus_.reset();
    }
    for (auto& call : calls) call();
  }

  BackgroundRun& run_;
  bool told_ = false;  // on the run's thread: Counted has handed the outcome over
  std::mutex callsMutex_;
  std::vector<std::function<void()>> calls_;
  bool drainPosted_ = false;
  std::shared_ptr<std::vector<std::string>> openLines_;  // the last call queued, when it adds lines
  std::shared_ptr<std::string> openStatus_;              // the status of the calls queued
};

BackgroundRun::BackgroundRun(RunEvents& gui, RunRequest request) : gui_(gui), request_(std::move(request)) {
  request_.Stop = &stop_;
}

BackgroundRun::~BackgroundRun() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void BackgroundRun::Start() {
  events_ = std::make_unique<ThreadEvents>(*this);
  thread_ = std::thread([this] {
    std::optional<RunOutcome> outcome;
    std::exception_ptr failure;
    try {
      outcome = RunCount(request_, *events_);
    } catch (...) {
      failure = std::current_exception();
    }
    events_->Ended(std::move(outcome), failure);
  });
}

// The thread may still be letting its workers go; the destructor waits for it.
void BackgroundRun::OnEnded() { emit Ended(); }

}  // namespace tv
