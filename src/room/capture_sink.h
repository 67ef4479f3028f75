#pragma once

// The capture code's frame sink over a room video source: the pump's plane views become the
// client's frames, unchanged. A frame the source refuses is dropped; the pump sends the next.

#include <memory>

#include "capture/video_sink.h"
#include "room/room.h"

namespace kuv::room {

class RoomFrameSink final : public capture::VideoFrameSink {
 public:
  explicit RoomFrameSink(std::shared_ptr<VideoSource> source) : source_(std::move(source)) {}

  void push(const capture::Nv12View& f, std::int64_t timestamp_us) override {
    VideoFrame frame;
    frame.format = PixelFormat::NV12;
    frame.width = f.width;
    frame.height = f.height;
    frame.planes[0] = {f.y.data(), f.stride_y, f.y.size()};
    frame.planes[1] = {f.uv.data(), f.stride_uv, f.uv.size()};
    frame.timestamp_us = timestamp_us;
    (void)source_->capture_frame(frame);
  }

  void push(const capture::I420View& f, std::int64_t timestamp_us) override {
    VideoFrame frame;
    frame.format = PixelFormat::I420;
    frame.width = f.width;
    frame.height = f.height;
    frame.planes[0] = {f.y.data(), f.stride_y, f.y.size()};
    frame.planes[1] = {f.u.data(), f.stride_u, f.u.size()};
    frame.planes[2] = {f.v.data(), f.stride_v, f.v.size()};
    frame.timestamp_us = timestamp_us;
    (void)source_->capture_frame(frame);
  }

  const std::shared_ptr<VideoSource>& source() const { return source_; }

 private:
  std::shared_ptr<VideoSource> source_;
};

}  // namespace kuv::room
