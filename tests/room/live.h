#pragma once

// What the live tests share: the server's address, room names of their own, and a publisher
// that pushes a moving luminance pattern into a video source.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "room/room.h"

namespace kuv::room {

inline std::string server_url() {
  const char* url = std::getenv("LIVEKIT_URL");
  return url ? url : "";
}

// A room no other test run uses.
inline std::string unique_room(const std::string& prefix) {
  std::random_device rd;
  return prefix + std::to_string(rd()) + std::to_string(rd());
}

inline std::int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Pushes a moving NV12 pattern into a source at 30 frames a second on a thread of its own:
// row r of frame n has luminance (r + 8n) mod 256, chroma neutral.
class Pump {
 public:
  Pump(std::shared_ptr<VideoSource> source, std::uint32_t w, std::uint32_t h)
      : source_(std::move(source)), w_(w), h_(h), thread_([this] { run(); }) {}
  ~Pump() {
    stop_ = true;
    thread_.join();
  }
  int failures() const { return failures_; }

 private:
  void run() {
    std::vector<std::uint8_t> y(std::size_t{w_} * h_), uv(std::size_t{w_} * ((h_ + 1) / 2), 128);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t n = 0; !stop_; ++n) {
      for (std::uint32_t row = 0; row < h_; ++row) {
        std::fill_n(y.begin() + std::ptrdiff_t(row) * w_, w_,
                    static_cast<std::uint8_t>((row + n * 8) & 0xff));
      }
      VideoFrame f;
      f.format = PixelFormat::NV12;
      f.width = w_;
      f.height = h_;
      f.planes[0] = {y.data(), w_, y.size()};
      f.planes[1] = {uv.data(), w_, uv.size()};
      f.timestamp_us = wall_us();
      if (!source_->capture_frame(f)) ++failures_;
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<VideoSource> source_;
  std::uint32_t w_, h_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
  std::thread thread_;
};

}  // namespace kuv::room
