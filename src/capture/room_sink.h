#pragma once

// Capture's frame sink over a room video source: the pump's plane views become the
// client's frames, unchanged. A frame the source refuses is dropped; the pump sends the next.

#include <memory>

#include "capture/video_sink.h"
#include "room/room.h"

namespace kuv::capture {

class RoomFrameSink final : public VideoFrameSink {
 public:
  explicit RoomFrameSink(std::shared_ptr<room::VideoSource> source) : source_(std::move(source)) {}

  void push(const Nv12View& f, std::int64_t timestamp_us) override {
    room::VideoFrame frame;
    frame.format = room::PixelFormat::NV12;
    frame.width = f.width;
    frame.height = f.height;
    frame.planes[0] = {f.y.data(), f.stride_y, f.y.size()};
    frame.planes[1] = {f.uv.data(), f.stride_uv, f.uv.size()};
    frame.timestamp_us = timestamp_us;
    (void)source_->capture_frame(frame);
  }

  void push(const I420View& f, std::int64_t timestamp_us) override {
    room::VideoFrame frame;
    frame.format = room::PixelFormat::I420;
    frame.width = f.width;
    frame.height = f.height;
    frame.planes[0] = {f.y.data(), f.stride_y, f.y.size()};
    frame.planes[1] = {f.u.data(), f.stride_u, f.u.size()};
    frame.planes[2] = {f.v.data(), f.stride_v, f.v.size()};
    frame.timestamp_us = timestamp_us;
    (void)source_->capture_frame(frame);
  }

  const std::shared_ptr<room::VideoSource>& source() const { return source_; }

 private:
  std::shared_ptr<room::VideoSource> source_;
};

}  // namespace kuv::capture
