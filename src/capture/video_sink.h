#pragma once

// Where the frame pump sends its pictures: the session's video source. The room client's
// source implements it; tests record. Every frame is pushed with rotation 0.

#include <cstdint>
#include <span>

namespace kuv::capture {

struct Nv12View {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride_y = 0;
  std::uint32_t stride_uv = 0;
  std::span<const std::uint8_t> y;   // stride_y * height
  std::span<const std::uint8_t> uv;  // stride_uv * ((height + 1) / 2)
};

struct I420View {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride_y = 0;
  std::uint32_t stride_u = 0;
  std::uint32_t stride_v = 0;
  std::span<const std::uint8_t> y;  // stride_y * height
  std::span<const std::uint8_t> u;  // stride_u * ((height + 1) / 2)
  std::span<const std::uint8_t> v;  // stride_v * ((height + 1) / 2)
};

class VideoFrameSink {
 public:
  virtual ~VideoFrameSink() = default;
  // The planes are only valid during the call. timestamp_us: wall clock, µs since the epoch.
  virtual void push(const Nv12View& frame, std::int64_t timestamp_us) = 0;
  virtual void push(const I420View& frame, std::int64_t timestamp_us) = 0;
};

}  // namespace kuv::capture
