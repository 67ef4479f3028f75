/*
 * Turns captured BGRA frames into the session's latest NV12 picture and pumps stored pictures to
 * the video sink on a steady tick. On the capture side, handle_captured_frame checks stop, pause
 * and the throttle, then reads the cropped or whole frame. It fits the frame under the maximum
 * size, converts it and swaps it into latest_frame, keeping the displaced picture for reuse.
 * run_frame_pump wakes every kPumpTick and copies latest_frame out under its lock, then pushes it.
 * While the session is not live or is paused, it pushes black I420 at the last stored size
 * instead.
 */
#include "capture/stream.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace kuv::capture {

// System-clock microseconds since the Unix epoch, clamped at 0 for a clock set before it.
std::int64_t wall_clock_us() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return us < 0 ? 0 : static_cast<std::int64_t>(us);
}

namespace {

constexpr libyuv::FilterMode kScaleFilter = libyuv::kFilterBox;

// Truncates, clamps NaN and non-positive values to 0 and huge values to INT32_MAX, then clears the
// low bit. For example, 1000 * 0.333 gives 333, returned as 332.
std::uint32_t scaled_side(std::uint32_t side, double s) {
  double v = std::trunc(static_cast<double>(side) * s);
  std::int32_t n;
  if (std::isnan(v)) {
    n = 0;
  } else if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    n = std::numeric_limits<std::int32_t>::max();
  } else if (v <= 0.0) {
    n = 0;
  } else {
    n = static_cast<std::int32_t>(v);
  }
  return static_cast<std::uint32_t>(n) & ~1u;
}

// A buffer whose contents are overwritten at once: vector without the zero fill on growth.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  // Grows only. A request no larger than the current size returns the same block with its old
  // contents.
  std::uint8_t* get(std::size_t n) {
    if (n > size) {
      data = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      size = n;
    }
    return data.get();
  }
};

// Converts the top-left w x h of `pixels` and scales it to the picture's size. Two routes to
// the same downscale, whichever libyuv does faster: for 3/4 and 1/2 it has vectorised row
// scalers per plane, so converting first and scaling the planes wins; for other ratios its
// BGRA scaler is the fast one, and converting after scaling only touches the smaller picture.
void scale_into(const PixelRead& pixels, std::uint32_t w, std::uint32_t h, LatestFrame& picture) {
  thread_local Scratch scratch;  // the capture thread's own
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  const int ow = static_cast<int>(picture.width), oh = static_cast<int>(picture.height);
  const int pitch = static_cast<int>(pixels.row_pitch);
  // Both sides must match the same ratio exactly. For example, 2560x1440 to 1920x1080 is 3/4
  // (1920*4 = 2560*3), and 2560x1440 to 1280x720 is 1/2.
  const bool fixed_ratio = (ow * 4 == iw * 3 && oh * 4 == ih * 3) || (ow * 2 == iw && oh * 2 == ih);
  if (!fixed_ratio) {
    std::uint8_t* scaled = scratch.get(std::size_t(ow) * oh * 4);
    libyuv::ARGBScale(pixels.data, pitch, iw, ih, scaled, ow * 4, ow, oh, kScaleFilter);
    libyuv::ARGBToNV12(scaled, ow * 4, picture.y.data(), static_cast<int>(picture.stride_y),
                       picture.uv.data(), static_cast<int>(picture.stride_uv), ow, oh);
    return;
  }
  // w and h arrive even, and ow and oh are even from scaled_side, so halving covers every 2x2
  // chroma block.
  const int cw = iw / 2, ch = ih / 2, ocw = ow / 2, och = oh / 2;
  const std::size_t full_y = std::size_t(iw) * ih, full_c = std::size_t(cw) * ch;
  const std::size_t out_c = std::size_t(ocw) * och;
  // One block holds full Y, U and V, then the scaled U and V. For example, 2560x1440 to 1920x1080
  // needs 3686400 + 2*921600 + 2*518400 = 6566400 bytes.
  std::uint8_t* y = scratch.get(full_y + 2 * full_c + 2 * out_c);
  std::uint8_t* u = y + full_y;
  std::uint8_t* v = u + full_c;
  std::uint8_t* su = v + full_c;
  std::uint8_t* sv = su + out_c;
  // Y is scaled straight into the picture. U and V pass through scratch because NV12 interleaves
  // them, which MergeUVPlane does last.
  libyuv::ARGBToI420(pixels.data, pitch, y, iw, u, cw, v, cw, iw, ih);
  libyuv::ScalePlane(y, iw, iw, ih, picture.y.data(), static_cast<int>(picture.stride_y), ow, oh,
                     kScaleFilter);
  libyuv::ScalePlane(u, cw, cw, ch, su, ocw, ocw, och, kScaleFilter);
  libyuv::ScalePlane(v, cw, cw, ch, sv, ocw, ocw, och, kScaleFilter);
  libyuv::MergeUVPlane(su, ocw, sv, ocw, picture.uv.data(), static_cast<int>(picture.stride_uv),
                       ocw, och);
}

}  // namespace

// One factor for both sides, the smaller of the two limit ratios, capped at 1 so that nothing is
// upscaled. A thin picture whose short side truncates to 0 gives nullopt.
std::optional<PictureSize> fit_picture(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  double s = std::min(static_cast<double>(kMaxPictureWidth) / width,
                      static_cast<double>(kMaxPictureHeight) / height);
  s = std::min(s, 1.0);
  PictureSize out{width, height};
  if (s < 1.0) out = {scaled_side(width, s), scaled_side(height, s)};
  if (out.width == 0 || out.height == 0) return std::nullopt;
  return out;
}

// Nullopt means the whole frame is read: no crop, a crop clipped to nothing, or one covering the
// frame. On 1920x1080, crop (100, 50, 4000, 500) gives Region{100, 50, 1920, 550}, while (0, 0,
// 1920, 1080) gives nullopt.
std::optional<Region> crop_region(const std::optional<CropRect>& crop, std::uint32_t width,
                                  std::uint32_t height) {
  if (!crop) return std::nullopt;
  // Unsigned as the crop's producer guarantees; sums in 64 bits so they cannot wrap.
  const std::uint64_t x = static_cast<std::uint32_t>(crop->x);
  const std::uint64_t y = static_cast<std::uint32_t>(crop->y);
  const std::uint64_t x_end = x + static_cast<std::uint32_t>(crop->width);
  const std::uint64_t y_end = y + static_cast<std::uint32_t>(crop->height);
  const std::uint64_t right = std::min<std::uint64_t>(width, x_end);
  const std::uint64_t bottom = std::min<std::uint64_t>(height, y_end);
  if (!(y < bottom && x < right)) return std::nullopt;
  if (!(x > 0 || y > 0 || x_end < width || y_end < height)) return std::nullopt;
  return Region{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(bottom)};
}

Result<void> handle_captured_frame(CaptureShared& shared, CapturedFrame& frame, bool& stop_request,
                                   const std::function<std::int64_t()>& now_us) {
  // Stop is checked before anything else and is not an error. Only a failed read below returns
  // one; small or unfittable frames are dropped silently.
  if (shared.stop.load(std::memory_order_relaxed)) {
    stop_request = true;
    return {};
  }
  if (shared.paused.load(std::memory_order_relaxed)) return {};
  const std::int64_t now = now_us();
  // last_frame_us moves only when a picture is stored, so skipped or dropped frames do not delay
  // the next one.
  if (now - shared.last_frame_us.load(std::memory_order_relaxed) < kFrameThrottleUs) return {};

  const std::optional<Region> region =
      crop_region(shared.crop.copy(), frame.width(), frame.height());
  Result<PixelRead> read =
      region ? frame.read_region(region->left, region->top, region->right, region->bottom)
             : frame.read_whole();
  if (!read) return error(read.error());
  const PixelRead& pixels = *read;
  // Below 2 pixels a side there is no whole 2x2 chroma block to convert.
  if (pixels.width < 2 || pixels.height < 2) return {};

  // Odd sides lose their last row or column: 1281x721 is converted as 1280x720.
  const std::uint32_t w = pixels.width & ~1u;
  const std::uint32_t h = pixels.height & ~1u;
  const std::optional<PictureSize> fitted = fit_picture(w, h);
  if (!fitted) return {};

  // The picture this one replaced last time: nobody else holds it any more, so its planes are
  // written over instead of allocated and zero-filled for every frame.
  thread_local std::optional<LatestFrame> spare;
  LatestFrame picture = spare ? std::move(*spare) : LatestFrame{};
  spare.reset();
  picture.width = fitted->width;
  picture.height = fitted->height;
  picture.stride_y = fitted->width;
  picture.stride_uv = fitted->width;  // even width: UV rows hold width/2 U,V pairs
  // Every byte is written below; resize fills only when a picture is larger than the last.
  picture.y.resize(std::size_t{picture.stride_y} * picture.height);
  picture.uv.resize(std::size_t{picture.stride_uv} * ((picture.height + 1) / 2));

  const int src_pitch = static_cast<int>(pixels.row_pitch);
  // At full size the frame converts straight into the picture's planes, with no scratch.
  if (fitted->width == w && fitted->height == h) {
    libyuv::ARGBToNV12(pixels.data, src_pitch, picture.y.data(), static_cast<int>(w),
                       picture.uv.data(), static_cast<int>(w), static_cast<int>(w),
                       static_cast<int>(h));
  } else {
    scale_into(pixels, w, h, picture);
  }

  shared.width.store(picture.width, std::memory_order_relaxed);
  shared.height.store(picture.height, std::memory_order_relaxed);
  // The picture handed back is the one replaced, and it becomes the next frame's spare.
  spare = shared.latest_frame.exchange(std::move(picture));
  shared.last_frame_us.store(now, std::memory_order_relaxed);
  return {};
}

// --- frame pump

PictureSize black_picture_size(std::uint32_t width, std::uint32_t height) {
  // Each side is raised to its minimum and made even. Before any frame arrives, width 0 gives
  // kBlackMinWidth.
  const std::uint32_t w = width <= kBlackMinWidth ? kBlackMinWidth : width;
  const std::uint32_t h = height <= kBlackMinHeight ? kBlackMinHeight : height;
  return {w & ~1u, h & ~1u};
}

namespace {

class SystemPumpClock final : public PumpClock {
 public:
  std::chrono::nanoseconds monotonic_now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  // The wait ends at the deadline or when the stop bell rings, so a raised stop cuts the tick
  // short.
  void sleep_until(std::chrono::nanoseconds deadline, const StopBell& stop) override {
    (void)stop.wait_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
  }
  std::int64_t wall_us() override { return wall_clock_us(); }
};

// Black I420 (Y 0, U and V 128), kept while its size stays the same.
class BlackPicture {
 public:
  // The planes are rebuilt only on a size change: Y is 0, then U and V follow at 128. For example,
  // 640x360 gives 230400 Y bytes and two chroma planes of 57600.
  I420View view(PictureSize size) {
    if (!(size == size_)) {
      size_ = size;
      const std::size_t y_len = std::size_t{size.width} * size.height;
      const std::size_t chroma_len = std::size_t{(size.width + 1) / 2} * ((size.height + 1) / 2);
      planes_.assign(y_len, 0);
      planes_.resize(y_len + 2 * chroma_len, 128);
      chroma_len_ = chroma_len;
    }
    const std::size_t y_len = planes_.size() - 2 * chroma_len_;
    const std::span<const std::uint8_t> all(planes_);
    return I420View{size.width,
                    size.height,
                    size.width,
                    (size.width + 1) / 2,
                    (size.width + 1) / 2,
                    all.subspan(0, y_len),
                    all.subspan(y_len, chroma_len_),
                    all.subspan(y_len + chroma_len_, chroma_len_)};
  }

 private:
  PictureSize size_{};
  std::vector<std::uint8_t> planes_;
  std::size_t chroma_len_ = 0;
};

}  // namespace

// One clock for the whole process, built on the first call.
std::shared_ptr<PumpClock> system_pump_clock() {
  static const auto clock = std::make_shared<SystemPumpClock>();
  return clock;
}

// The deadline advances by kPumpTick on each pass. Late ticks run at once without sleeping, but
// beyond kPumpCatchUpLimit the deadline jumps to now instead of replaying the missed ticks.
void run_frame_pump(std::shared_ptr<CaptureShared> shared, PumpClock& clock) {
  BlackPicture black;
  LatestFrame copy;  // the tick's copy of the stored picture; its buffers are reused
  std::chrono::nanoseconds deadline = clock.monotonic_now();
  for (;;) {
    // Checked once per pass, so a stop that wakes the sleep still lets one more push happen.
    if (shared->stop.load(std::memory_order_relaxed)) return;
    deadline += kPumpTick;
    const std::chrono::nanoseconds now = clock.monotonic_now();
    if (deadline > now) {
      clock.sleep_until(deadline, shared->stop_bell);
    } else if (now - deadline > kPumpCatchUpLimit) {
      deadline = now;
    }

    const bool live = shared->state.load(std::memory_order_relaxed) == kStateLive &&
                      !shared->paused.load(std::memory_order_relaxed);
    if (!live) {
      const PictureSize size = black_picture_size(shared->width.load(std::memory_order_relaxed),
                                                  shared->height.load(std::memory_order_relaxed));
      const I420View view = black.view(size);
      shared->video_source->push(view, clock.wall_us());
      continue;
    }

    // The copy happens under the lock and the push after it, so the capture thread's exchange
    // never waits on the sink.
    const bool have = shared->latest_frame.with([&copy](const std::optional<LatestFrame>& f) {
      if (!f) return false;
      // The planes' lengths follow from the size and strides; a picture that breaks this is
      // not pushed.
      if (f->y.size() != std::size_t{f->stride_y} * f->height ||
          f->uv.size() != std::size_t{f->stride_uv} * ((f->height + 1) / 2)) {
        return false;
      }
      copy.width = f->width;
      copy.height = f->height;
      copy.stride_y = f->stride_y;
      copy.stride_uv = f->stride_uv;
      copy.y.assign(f->y.begin(), f->y.end());
      copy.uv.assign(f->uv.begin(), f->uv.end());
      return true;
    });
    // With no stored picture yet, or one whose planes do not match its size, nothing is pushed
    // this tick, not even black.
    if (!have) continue;
    shared->video_source->push(
        Nv12View{copy.width, copy.height, copy.stride_y, copy.stride_uv, copy.y, copy.uv},
        clock.wall_us());
    // Counts real pictures only, not black ones; take_frames_pushed reads and resets the count.
    shared->frames_pushed.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace kuv::capture
