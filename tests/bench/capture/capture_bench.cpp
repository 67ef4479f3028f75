// Frame handler cost per kept frame, beside libyuv's own conversion and scaling of the same frame
// into buffers made once (the limit), and a plain memcpy of the frame. The routes compare ways
// of the same downscale for the ratios that have no vectorised plane scaler.
// Not run by scripts/test: tests/bench/capture/frames builds and runs it.

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_uv.h>

#include <cstring>
#include <vector>

#include "capture/fake_capture.h"
#include "capture/stream.h"

namespace kuv::capture {
namespace {

// A frame with some detail in it, the same for every benchmark.
testing::SyntheticFrame make_frame(std::uint32_t w, std::uint32_t h) {
  testing::SyntheticFrame frame(w, h);
  // Every 7th row and every 5th column gets a pixel set from its coordinates, so the scalers see
  // varying values rather than one flat colour.
  for (std::uint32_t y = 0; y < h; y += 7)
    for (std::uint32_t x = 0; x < w; x += 5)
      frame.set_bgra(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90);
  return frame;
}

void BM_FrameHandler(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  testing::SyntheticFrame frame = make_frame(w, h);
  // No sink is given, so only the handler's own work is timed.
  CaptureShared shared(nullptr);
  std::int64_t now = 1'000'000;
  for (auto _ : state) {
    // Advancing the fake clock by a whole throttle interval on each pass keeps the throttle from
    // dropping frames, so every iteration does the full conversion.
    now += kFrameThrottleUs;  // every frame is kept
    bool stop = false;
    auto r = handle_captured_frame(shared, frame, stop, [now] { return now; });
    benchmark::DoNotOptimize(r);
  }
  // Counts source bytes at 4 per pixel, so the rate compares directly with BM_Memcpy at the same
  // size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}

enum Route {
  kScaleBgraThenConvert,  // ARGBScale, then ARGBToNV12 of the smaller picture
  kI420PlanesThenMerge,   // ARGBToI420, ScalePlane of each plane, MergeUVPlane
  kNv12ThenNv12Scale,     // ARGBToNV12 at full size, then NV12Scale
};

struct Buffers {
  // Sized for every route at once; each route uses only its own buffers. Chroma sides halve with
  // rounding down: a 2560×1440 input gives big_u and big_v of 1280×720 each. uv is NV12's
  // interleaved plane, ow bytes per row and oh/2 rows.
  Buffers(int iw, int ih, int ow, int oh)
      : y(std::size_t(ow) * oh),
        uv(std::size_t(ow) * (oh / 2)),
        big_y(std::size_t(iw) * ih),
        big_u(std::size_t(iw / 2) * (ih / 2)),
        big_v(big_u.size()),
        small_u(std::size_t(ow / 2) * (oh / 2)),
        small_v(small_u.size()),
        bgra(std::size_t(ow) * oh * 4),
        big_uv(std::size_t(iw) * (ih / 2)) {}
  std::vector<std::uint8_t> y, uv, big_y, big_u, big_v, small_u, small_v, bgra, big_uv;
};

void run_route(Route route, const std::uint8_t* src, int pitch, int iw, int ih, int ow, int oh,
               libyuv::FilterMode filter, Buffers& b) {
  // Halved with rounding down, matching the sizes in Buffers.
  const int cw = iw / 2, ch = ih / 2, ocw = ow / 2, och = oh / 2;
  switch (route) {
    case kScaleBgraThenConvert:
      // The scale runs on 4-byte pixels, and only the smaller result is converted.
      libyuv::ARGBScale(src, pitch, iw, ih, b.bgra.data(), ow * 4, ow, oh, filter);
      libyuv::ARGBToNV12(b.bgra.data(), ow * 4, b.y.data(), ow, b.uv.data(), ow, ow, oh);
      break;
    case kI420PlanesThenMerge:
      // Converts at full size into separate planes, then scales each plane on its own.
      libyuv::ARGBToI420(src, pitch, b.big_y.data(), iw, b.big_u.data(), cw, b.big_v.data(), cw, iw,
                         ih);
      libyuv::ScalePlane(b.big_y.data(), iw, iw, ih, b.y.data(), ow, ow, oh, filter);
      libyuv::ScalePlane(b.big_u.data(), cw, cw, ch, b.small_u.data(), ocw, ocw, och, filter);
      libyuv::ScalePlane(b.big_v.data(), cw, cw, ch, b.small_v.data(), ocw, ocw, och, filter);
      // Interleaves the scaled U and V into NV12's single chroma plane.
      libyuv::MergeUVPlane(b.small_u.data(), ocw, b.small_v.data(), ocw, b.uv.data(), ow, ocw, och);
      break;
    case kNv12ThenNv12Scale:
      // Converts at full size into NV12 first, then scales both planes in one call.
      libyuv::ARGBToNV12(src, pitch, b.big_y.data(), iw, b.big_uv.data(), iw, iw, ih);
      libyuv::NV12Scale(b.big_y.data(), iw, b.big_uv.data(), iw, iw, ih, b.y.data(), ow,
                        b.uv.data(), ow, ow, oh, filter);
      break;
  }
}

// What the handler does for this size, called directly: the same libyuv calls, no handler.
void BM_LibyuvDirect(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  testing::SyntheticFrame frame = make_frame(w, h);
  const PixelRead px = *frame.read_whole();
  // out is the size the handler scales to for this input, so both benchmarks do the same work.
  const PictureSize out = *fit_picture(w, h);
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  const int ow = static_cast<int>(out.width), oh = static_cast<int>(out.height);
  const int pitch = static_cast<int>(px.row_pitch);
  Buffers b(iw, ih, ow, oh);
  // Exact 3/4 or 1/2 reductions on both sides take the per-plane route, and every other ratio
  // scales BGRA first. For example, 2560×1440 to 1920×1080 is 3/4, since 1920·4 = 2560·3 and
  // 1080·4 = 1440·3.
  const bool fixed_ratio = (ow * 4 == iw * 3 && oh * 4 == ih * 3) || (ow * 2 == iw && oh * 2 == ih);
  for (auto _ : state) {
    // Equal sizes need no scaling, only one conversion to NV12.
    if (ow == iw && oh == ih) {
      libyuv::ARGBToNV12(px.data, pitch, b.y.data(), ow, b.uv.data(), ow, ow, oh);
    } else {
      run_route(fixed_ratio ? kI420PlanesThenMerge : kScaleBgraThenConvert, px.data, pitch, iw, ih,
                ow, oh, libyuv::kFilterBox, b);
    }
    // Keeps the compiler from dropping the buffer writes as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}

// args: route, filter, width, height
void BM_Route(benchmark::State& state) {
  // Read in the order that route_args passes them.
  const auto route = static_cast<Route>(state.range(0));
  const auto filter = static_cast<libyuv::FilterMode>(state.range(1));
  const auto w = static_cast<std::uint32_t>(state.range(2));
  const auto h = static_cast<std::uint32_t>(state.range(3));
  testing::SyntheticFrame frame = make_frame(w, h);
  const PixelRead px = *frame.read_whole();
  const PictureSize out = *fit_picture(w, h);
  Buffers b(static_cast<int>(w), static_cast<int>(h), static_cast<int>(out.width),
            static_cast<int>(out.height));
  for (auto _ : state) {
    run_route(route, px.data, static_cast<int>(px.row_pitch), static_cast<int>(w),
              static_cast<int>(h), static_cast<int>(out.width), static_cast<int>(out.height),
              filter, b);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}

void BM_Memcpy(benchmark::State& state) {
  // The same byte count as a BGRA frame of the given size, so its rate is the copy limit for the
  // other benchmarks.
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<std::uint8_t> src(bytes, 7), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void route_args(benchmark::internal::Benchmark* b) {
  // 4 sizes × 3 routes × 3 filters gives 36 runs, each with the filter passed as an int.
  for (auto [w, h] : {std::pair{3440, 1440}, {2560, 1080}, {1920, 1200}, {5120, 1440}})
    for (int route : {kScaleBgraThenConvert, kI420PlanesThenMerge, kNv12ThenNv12Scale})
      for (int filter : {libyuv::kFilterLinear, libyuv::kFilterBilinear, libyuv::kFilterBox})
        b->Args({route, filter, w, h});
}

// SIZES supplies the three Args calls after the arrow it follows.
#define SIZES Args({1920, 1080})->Args({2560, 1440})->Args({3440, 1440})
BENCHMARK(BM_FrameHandler)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvDirect)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Route)->Apply(route_args)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kuv::capture

BENCHMARK_MAIN();
