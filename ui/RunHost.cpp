#include "ui/RunHost.h"

#include <QApplication>
#include <QMetaObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "counting/PieceSource.h"
#include "ui/Desktop.h"

namespace tv {

// The host the run sees on its thread: every call is handed to the event
// thread; those with an answer wait for it.
class BackgroundRun::ThreadHost : public CountHost {
 public:
  // Made on the event thread as the run starts, when the four texts, the
  // "Count only new lines" choice and the saved date and count are read: their
  // controls take no input while the run lasts and only the run's own save
  // changes the saved values, so they are what the run would read later, and
  // it need not wait for the event thread, which the run's workers leave
  // little time.
  explicit ThreadHost(BackgroundRun& run)
      : run_(run),
        match1_(gui().Match1Text()),
        match2_(gui().Match2Text()),
        mask_(gui().MaskText()),
        folder_(gui().FolderText()),
        newOnly_(gui().MayCountOnlyNew()),
        savedDate_(gui().SavedDate()),
        savedCount_(gui().SavedCount()) {}

  std::string Match1Text() override { return match1_; }
  std::string Match2Text() override { return match2_; }
  std::string MaskText() override { return mask_; }
  std::string FolderText() override { return folder_; }
  DateValue SavedDate() override { return savedDate_; }
  int64_t SavedCount() override { return savedCount_; }
  bool Confirm(const std::string& question) override {
    return Ask([this, question] { return gui().Confirm(question); });
  }
  void SaveRunResult(DateValue highDate, int64_t totalHits, const std::vector<CountedContent>& counted) override {
    Ask([this, highDate, totalHits, &counted] {
      gui().SaveRunResult(highDate, totalHits, counted);
      return true;
    });
  }
  // Without "Count only new lines" there is no ledger to open.
  CountedLookup* NewOnlyLedger() override {
    if (!newOnly_) return nullptr;
    return Ask([this] { return gui().NewOnlyLedger(); });
  }
  bool MayCountOnlyNew() override { return newOnly_; }

  void BusyCursor(bool on) override {
    Tell([this, on] {
      run_.busyDepth_ += on ? 1 : -1;
      gui().BusyCursor(on);
    });
  }
  void ClearResults() override {
    Tell([this] { gui().ClearResults(); });
  }
  // Result lines in a row go over in one call, and a status call not yet
  // carried out takes a newer status instead of another call: thousands of
  // small files cost the event thread no status it would never show.
  void AddResultLine(const std::string& line) override {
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
          for (const std::string& l : *lines) gui().AddResultLine(l);
        },
        lines);
  }
  void ShowStatus(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(callsMutex_);
      if (openStatus_) {
        *openStatus_ = text;
        return;
      }
    }
    auto status = std::make_shared<std::string>(text);
    Tell([this, status] { gui().ShowStatus(*status); }, nullptr, status);
  }
  void RepaintResults() override {
    Tell([this] { gui().RepaintResults(); });
  }
  void ShowProgress(const RunProgress& progress) override {
    Tell([this, progress] { gui().ShowProgress(progress); });
  }
  const std::atomic<bool>* StopFlag() override { return &run_.stop_; }

 private:
  CountHost& gui() { return run_.gui_; }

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

  // On the event thread. The run calls its host from one thread and makes no
  // call while it waits for an answer, so a call that asks is the last of its
  // batch, and calls made during a question's own event loop come after it.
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

  // Runs f on the event thread and waits for its value; a failure there is
  // thrown here. Gives up when the window goes away meanwhile.
  template <class F>
  auto Ask(F f) -> decltype(f()) {
    using R = decltype(f());
    struct Answer {
      std::mutex m;
      std::condition_variable cv;
      std::optional<R> value;
      std::exception_ptr error;
      bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    Tell([answer, f = std::move(f)]() mutable {
      std::optional<R> value;
      std::exception_ptr error;
      try {
        value.emplace(f());
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(answer->m);
      answer->value = std::move(value);
      answer->error = error;
      answer->done = true;
      answer->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->m);
    while (!answer->done) {
      if (run_.abandoned_) throw ScanCancelled{};
      answer->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (answer->error) std::rethrow_exception(answer->error);
    return std::move(*answer->value);
  }

  BackgroundRun& run_;
  const std::string match1_, match2_, mask_, folder_;
  const bool newOnly_;
  const DateValue savedDate_;
  const int64_t savedCount_;
  std::mutex callsMutex_;
  std::vector<std::function<void()>> calls_;
  bool drainPosted_ = false;
  std::shared_ptr<std::vector<std::string>> openLines_;  // the last call queued, when it adds lines
  std::shared_ptr<std::string> openStatus_;              // the status of the calls queued
};

BackgroundRun::BackgroundRun(QWidget* owner, CountHost& gui, RunOptions options)
    : owner_(owner), gui_(gui), options_(std::move(options)) {}

BackgroundRun::~BackgroundRun() {
  // The thread may be waiting for an answer from the event thread, which is
  // here: abandoned_ makes it give up instead.
  stop_ = true;
  abandoned_ = true;
  if (thread_.joinable()) thread_.join();
  for (; busyDepth_ > 0; --busyDepth_) QApplication::restoreOverrideCursor();
}

void BackgroundRun::Start() {
  running_ = true;
  host_ = std::make_unique<ThreadHost>(*this);
  thread_ = std::thread([this] {
    std::exception_ptr error;
    try {
      RunCount(*host_, options_);
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this, [this, error] { OnEnded(error); }, Qt::QueuedConnection);
  });
}

void BackgroundRun::OnEnded(std::exception_ptr error) {
  thread_.join();
  running_ = false;
  emit Finished();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const ScanCancelled&) {
    } catch (...) {
      Guarded(owner_, [error] { std::rethrow_exception(error); });
    }
  }
}

}  // namespace tv
