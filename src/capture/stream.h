#pragma once

// The frame path of a session: the frame handler turns each captured BGRA frame into the one
// NV12 picture the pump sends next; the frame pump feeds the video source at 30 frames a second
// whatever the window delivers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "capture/capture_source.h"
#include "capture/session.h"

namespace kuv::capture {

// Wall clock in µs since the Unix epoch (rounded down); 0 before the epoch.
std::int64_t wall_clock_us();

inline constexpr std::int64_t kFrameThrottleUs = 15'000;
inline constexpr std::uint32_t kMaxPictureWidth = 1920;
inline constexpr std::uint32_t kMaxPictureHeight = 1080;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The stored size for an even-sided converted picture: fitted into 1920x1080, never scaled up,
// sides truncated and made even. Nothing when a side would come out 0.
std::optional<PictureSize> fit_picture(std::uint32_t width, std::uint32_t height);

// The region (left, top, right, bottom) to read for a crop in a frame of width x height, or
// nothing when the whole frame is read.
struct Region {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
std::optional<Region> crop_region(const std::optional<CropRect>& crop, std::uint32_t width,
                                  std::uint32_t height);

// The frame callback of a session's window capture. Success also when nothing was stored; the
// error of a failed pixel read ends the capture.
Result<void> handle_captured_frame(CaptureShared& shared, CapturedFrame& frame, bool& stop_request,
                                   const std::function<std::int64_t()>& now_us = wall_clock_us);

// --- frame pump

inline constexpr std::chrono::nanoseconds kPumpTick{33'333'000};
inline constexpr std::chrono::nanoseconds kPumpCatchUpLimit{99'999'000};
inline constexpr std::uint32_t kBlackMinWidth = 640;
inline constexpr std::uint32_t kBlackMinHeight = 360;

// The size of the black pictures for a last converted size of width x height.
PictureSize black_picture_size(std::uint32_t width, std::uint32_t height);

// The pump's clocks; tests drive the schedule with a fake one.
class PumpClock {
 public:
  virtual ~PumpClock() = default;
  virtual std::chrono::nanoseconds monotonic_now() = 0;
  // Sleeps until the deadline; may return early once `stop` rings.
  virtual void sleep_until(std::chrono::nanoseconds monotonic_deadline, const StopBell& stop) = 0;
  virtual std::int64_t wall_us() = 0;
};

// Shared: every pump thread holds the clock it runs on.
std::shared_ptr<PumpClock> system_pump_clock();

// The body of the pump thread; returns once it sees `stop`.
void run_frame_pump(std::shared_ptr<CaptureShared> shared, PumpClock& clock);
inline void run_frame_pump(std::shared_ptr<CaptureShared> shared) {
  run_frame_pump(std::move(shared), *system_pump_clock());
}

}  // namespace kuv::capture
