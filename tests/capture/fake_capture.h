/*
 * Three fakes let the capture pump run without a real window. SyntheticFrame holds padded BGRA
 * rows and records each read; RecordingSink copies each picture pushed to it. FakeCapture hands
 * out Sources that share one Window state through a shared_ptr. A Source is opened before next(),
 * which blocks at most one interval on the shared condition variable and reports closed, woken or
 * a frame. close() lowers the running count only for an opened source.
 */
#pragma once

// In-memory window capture for tests: synthetic BGRA frames, a recording video sink, and a
// source factory whose sources deliver frames until the test closes the "window".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_source.h"
#include "capture/stream.h"
#include "capture/video_sink.h"

namespace kuv::capture::testing {

// A BGRA frame in memory; rows `pitch` bytes apart (pitch may exceed width * 4).
class SyntheticFrame final : public CapturedFrame {
 public:
  // Pixels start zeroed, so each one is black with alpha 0 until set; a 16-wide frame with padding
  // 8 has 72-byte rows.
  SyntheticFrame(std::uint32_t width, std::uint32_t height, std::uint32_t padding = 0)
      : width_(width),
        height_(height),
        pitch_(width * 4 + padding),
        pixels_(std::size_t{pitch_} * height, 0) {}

  // Writes one pixel at byte y*pitch + x*4 and always sets alpha to 255.
  void set_bgra(std::uint32_t x, std::uint32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* p = &pixels_[std::size_t{y} * pitch_ + std::size_t{x} * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  }
  void fill(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (std::uint32_t y = 0; y < height_; ++y)
      for (std::uint32_t x = 0; x < width_; ++x) set_bgra(x, y, b, g, r);
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  // Counts the read even when it fails and clears last_region, so a test can tell a whole-frame
  // read from a region read.
  Result<PixelRead> read_whole() override {
    ++reads;
    last_region.reset();
    if (fail_reads) return error("read failed");
    return PixelRead{pixels_.data(), pitch_, width_, height_};
  }
  // Right and bottom are exclusive: Region{8, 31, 1288, 751} returns a 1280x720 view starting at
  // that corner, with the frame's own pitch.
  Result<PixelRead> read_region(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                std::uint32_t bottom) override {
    ++reads;
    last_region = Region{left, top, right, bottom};
    if (fail_reads) return error("read failed");
    return PixelRead{&pixels_[std::size_t{top} * pitch_ + std::size_t{left} * 4], pitch_,
                     right - left, bottom - top};
  }

  int reads = 0;
  std::optional<Region> last_region;
  bool fail_reads = false;

 private:
  std::uint32_t width_, height_, pitch_;
  std::vector<std::uint8_t> pixels_;
};

// Records what the pump pushed.
class RecordingSink final : public VideoFrameSink {
 public:
  struct Pushed {
    bool nv12 = false;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> strides;
    std::vector<std::vector<std::uint8_t>> planes;
    std::int64_t timestamp_us = 0;
  };

  // Copies the planes into owned vectors, so the recorded bytes stay valid after push returns.
  void push(const Nv12View& f, std::int64_t ts) override {
    record({true,
            f.width,
            f.height,
            {f.stride_y, f.stride_uv},
            {{f.y.begin(), f.y.end()}, {f.uv.begin(), f.uv.end()}},
            ts});
  }
  void push(const I420View& f, std::int64_t ts) override {
    record({false,
            f.width,
            f.height,
            {f.stride_y, f.stride_u, f.stride_v},
            {{f.y.begin(), f.y.end()}, {f.u.begin(), f.u.end()}, {f.v.begin(), f.v.end()}},
            ts});
  }

  std::vector<Pushed> pushed() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Counts every push, including the ones that were not kept.
  std::size_t count() const { return count_.load(); }
  // Called after each push, on the pump's thread (for example to raise `stop`).
  std::function<void(const Pushed&)> on_push;
  bool keep_frames = true;

 private:
  // on_push runs before the count rises and outside the lock, so it may call pushed() without
  // deadlocking.
  void record(Pushed p) {
    if (on_push) on_push(p);
    ++count_;
    if (!keep_frames) return;
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(p));
  }
  mutable std::mutex mutex_;
  std::vector<Pushed> frames_;
  std::atomic<std::size_t> count_{0};
};

// A window capture whose sources deliver a synthetic frame every `interval` until the test
// closes the window (closed event) or the capture is stopped.
class FakeCapture {
 public:
  // One state for the fake window, shared by FakeCapture and each Source. frames counts delivered
  // frames; running counts sources opened and not yet closed.
  struct Window {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    std::uint32_t width = 64, height = 36;
    std::atomic<int> frames{0};
    std::atomic<int> running{0};
  };

  std::optional<std::string> fail_start;
  std::chrono::microseconds interval{1000};
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::optional<CaptureSettings> last_settings;

  void close_window() {
    std::lock_guard lock(window->mutex);
    window->closed = true;
    window->cv.notify_all();
  }
  // New sizes take effect at each source's next frame; no waiter is woken.
  void resize(std::uint32_t w, std::uint32_t h) {
    std::lock_guard lock(window->mutex);
    window->width = w;
    window->height = h;
  }

  // The source keeps the interval and fail_start current at this call, so later changes reach only
  // later sources.
  std::unique_ptr<CaptureSource> make_source(WindowHandle, const CaptureSettings& settings) {
    last_settings = settings;
    return std::make_unique<Source>(window, interval, fail_start);
  }
  // The factory over this object, which must outlive it.
  CaptureSourceFactory factory() {
    return [this](WindowHandle w, const CaptureSettings& s) { return make_source(w, s); };
  }

 private:
  class Source final : public CaptureSource {
   public:
    Source(std::shared_ptr<Window> w, std::chrono::microseconds interval,
           std::optional<std::string> fail)
        : window_(std::move(w)), interval_(interval), fail_(std::move(fail)) {}
    Result<void> open() override {
      if (fail_) return error(*fail_);
      ++window_->running;
      opened_ = true;
      return {};
    }
    // Closing wins over a pending wake, and a wake is consumed once. A timeout yields a frame that
    // is rebuilt only when the window size changed, so the same pointer returns until a resize.
    Event next() override {
      std::unique_lock lock(window_->mutex);
      window_->cv.wait_for(lock, interval_, [&] { return window_->closed || woken_; });
      if (window_->closed) return {Event::closed, nullptr};
      if (woken_) {
        woken_ = false;
        return {Event::woken, nullptr};
      }
      if (!frame_ || frame_->width() != window_->width || frame_->height() != window_->height) {
        frame_ = std::make_unique<SyntheticFrame>(window_->width, window_->height, 8);
        frame_->fill(40, 80, 160);
      }
      ++window_->frames;
      return {Event::frame_ready, frame_.get()};
    }
    void close() override {
      if (opened_) --window_->running;
      opened_ = false;
    }
    // Every source waits on the one condition variable, but only this source's flag is set, so the
    // others recheck and keep waiting.
    Result<void> wake() override {
      std::lock_guard lock(window_->mutex);
      woken_ = true;
      window_->cv.notify_all();
      return {};
    }

   private:
    std::shared_ptr<Window> window_;
    std::chrono::microseconds interval_;
    std::optional<std::string> fail_;
    std::unique_ptr<SyntheticFrame> frame_;
    bool woken_ = false;  // guarded by window_->mutex
    bool opened_ = false;
  };
};

}  // namespace kuv::capture::testing
