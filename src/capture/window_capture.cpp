/*
 * Drives a CaptureSource on a thread of its own. launch starts the thread and blocks until
 * run_capture answers with open's result. loop then pulls events and hands frames to the handler
 * under handler_mutex_ until a halt, a close, a handler error or a stop request. stop and the
 * destructor raise halt_ and call wake so that a blocked next() returns. On its way out the thread
 * records its outcome, closes the source and releases the handler. SessionHandler connects frames
 * to handle_captured_frame and the close to on_capture_closed.
 */
#include "capture/window_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "capture/stream.h"

namespace kuv::capture {
namespace {

class CaptureThread final : public RunningCapture {
 public:
  CaptureThread(std::unique_ptr<CaptureSource> source, std::shared_ptr<CaptureHandler> handler)
      : source_(std::move(source)), handler_(std::move(handler)) {}

  // Not joinable when the thread was never created, or was already joined by launch or stop.
  ~CaptureThread() override {
    if (!thread_.joinable()) return;
    halt_.store(true, std::memory_order_relaxed);
    // Woken again until it has ended (a wake that could not be delivered before, say), then
    // joined: nothing is left running.
    std::unique_lock lock(end_mutex_);
    // Re-wakes every 20 ms until run has set ended_, so a thread still blocked in next() is woken
    // again; the join only happens once it has ended.
    while (!ended_) {
      lock.unlock();
      (void)source_->wake();
      lock.lock();
      end_cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ended_; });
    }
    lock.unlock();
    thread_.join();
  }

  // Answers nothing when the capture started, else the start's error (the thread has ended).
  std::optional<std::string> launch() {
    try {
      // std::thread reports a failed creation as system_error; the handler is then released here,
      // since no thread will do it.
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      handler_.reset();
      return std::string(kErrPlatformPrefix) + e.what();
    }
    std::unique_lock lock(start_mutex_);
    // The predicate covers an answer that arrives before the wait begins, as well as spurious
    // wakeups.
    start_cv_.wait(lock, [this] { return start_answered_; });
    if (start_error_) {
      lock.unlock();
      // On an open failure the thread has already closed the source and is returning, so this join
      // is prompt.
      thread_.join();
      return start_error_;
    }
    return std::nullopt;
  }

  Result<void> stop() override {
    halt_.store(true, std::memory_order_relaxed);
    // A wake that cannot be delivered ends the stop at once with its failure: the thread ends at
    // its next event and is joined when the capture goes.
    if (auto woken = source_->wake(); !woken) return woken;
    if (thread_.joinable()) thread_.join();
    // outcome_ is read only after the join, which orders the thread's write before this read.
    if (outcome_) return error(*outcome_);
    return {};
  }

 private:
  void run() {
    run_capture();
    std::lock_guard lock(end_mutex_);
    ended_ = true;
    end_cv_.notify_all();
  }

  void run_capture() {
    // An exception from open becomes the kErrJoin error instead of leaving the thread.
    Result<void> opened = [&]() -> Result<void> {
      try {
        return source_->open();
      } catch (const std::exception&) {
        return error(kErrJoin);
      }
    }();
    if (!opened) {
      // close runs even when open failed.
      source_->close();
      handler_.reset();
      answer_start(opened.error());
      return;
    }
    // Answered before the loop, so launch returns while frames are already flowing.
    answer_start(std::nullopt);
    try {
      loop();
    } catch (const std::exception& e) {
      // An exception from next() or the handler becomes the outcome text that stop returns.
      outcome_ = e.what();
    }
    halt_.store(true, std::memory_order_relaxed);
    source_->close();
    // Released on the capture thread, so the session record the handler holds is let go when the
    // capture ends, not when this object is destroyed.
    handler_.reset();
  }

  void loop() {
    while (!halt_.load(std::memory_order_relaxed)) {
      CaptureSource::Event event = source_->next();
      // Checked again after next() returns: an event that comes back together with a halt (stop's
      // wake) is not handled.
      if (halt_.load(std::memory_order_relaxed)) return;
      if (event.kind == CaptureSource::Event::closed) {
        halt_.store(true, std::memory_order_relaxed);
        std::lock_guard lock(handler_mutex_);
        handler_->on_closed();
        return;
      }
      // Any kind other than closed and frame_ready is skipped.
      if (event.kind != CaptureSource::Event::frame_ready) continue;
      bool stop_request = false;
      Result<void> handled;
      {
        std::lock_guard lock(handler_mutex_);
        handled = handler_->on_frame(*event.frame, stop_request);
      }
      if (!handled) {
        outcome_ = handled.error();
        return;
      }
      // A stop request leaves outcome_ empty, so stop reports success.
      if (stop_request) return;
    }
  }

  void answer_start(std::optional<std::string> failure) {
    std::lock_guard lock(start_mutex_);
    start_error_ = std::move(failure);
    start_answered_ = true;
    start_cv_.notify_all();
  }

  std::unique_ptr<CaptureSource> source_;
  std::shared_ptr<CaptureHandler> handler_;
  std::mutex handler_mutex_;
  std::atomic<bool> halt_{false};
  std::optional<std::string> outcome_;  // written by the thread, read after the join
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  bool start_answered_ = false;
  std::optional<std::string> start_error_;
  std::mutex end_mutex_;
  std::condition_variable end_cv_;
  bool ended_ = false;
  std::thread thread_;
};

class SessionHandler final : public CaptureHandler {
 public:
  explicit SessionHandler(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}

  Result<void> on_frame(CapturedFrame& frame, bool& stop_request) override {
    return handle_captured_frame(*shared_, frame, stop_request);
  }
  void on_closed() override { on_capture_closed(*shared_); }

 private:
  std::shared_ptr<CaptureShared> shared_;
};

}  // namespace

// On failure the CaptureThread is destroyed with no joinable thread, so its destructor returns at
// once.
Result<std::unique_ptr<RunningCapture>> start_capture_thread(
    std::unique_ptr<CaptureSource> source, std::shared_ptr<CaptureHandler> handler) {
  auto running = std::make_unique<CaptureThread>(std::move(source), std::move(handler));
  if (auto failure = running->launch()) return error(std::move(*failure));
  return std::unique_ptr<RunningCapture>(std::move(running));
}

WindowCaptureHandle::~WindowCaptureHandle() {
  // A moved-from handle has no running capture; otherwise the capture is stopped and the result
  // dropped.
  if (running_) (void)running_->stop();
}

Result<void> WindowCaptureHandle::stop() && {
  if (!running_) return {};
  // Moved out first, so the handle is empty whatever stop answers. The RunningCapture is destroyed
  // after stop returns, and its destructor joins a thread that stop left after a failed wake.
  auto running = std::move(running_);
  return running->stop();
}

void on_capture_closed(CaptureShared& shared) {
  shared.lost.store(true, std::memory_order_relaxed);
}

Result<WindowCaptureHandle> start_window_capture(const CaptureSourceFactory& make_source,
                                                 WindowHandle window,
                                                 std::shared_ptr<CaptureShared> shared) {
  auto handler = std::make_shared<SessionHandler>(std::move(shared));
  auto started = start_capture_thread(make_source(window, kCaptureSettings), std::move(handler));
  if (!started) return error(started.error());
  return WindowCaptureHandle(std::move(started.value()));
}

}  // namespace kuv::capture
