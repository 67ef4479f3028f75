/*
 * Drives handle_captured_frame with synthetic frames and a fixed clock, then checks the shared
 * state it leaves. The cases cover the 15 ms throttle, pause and stop, the crop region read, the
 * stored picture size, the NV12 planes and the BT.601 pixel values. Most cases build a new
 * CaptureShared, so throttle state starts empty. One test keeps a single CaptureShared across
 * frames to show that reused planes never carry data over from a larger picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "capture/fake_capture.h"
#include "capture/stream.h"

namespace kuv::capture {
namespace {

using testing::SyntheticFrame;

// Defined below beside its U and V partners; declared here for the size-change test.
int expected_y(int r, int g, int b);

struct Handled {
  bool ok = false;
  bool stop_request = false;
};

// Calls the handler with a clock fixed at now and returns whether it succeeded and whether it set
// stop.
Handled handle(CaptureShared& shared, CapturedFrame& frame, std::int64_t now) {
  bool stop = false;
  auto r = handle_captured_frame(shared, frame, stop, [now] { return now; });
  return {r.ok(), stop};
}

// A frame is kept when at least 15,000 µs have passed since the last kept one. Dropped frames are
// never read, so five frames give three reads.
TEST(FrameHandler, ThrottleKeepsOneFrameEvery15ms) {
  struct Case {
    std::int64_t offset_us;
    bool kept;
  };
  const std::int64_t t0 = 1'700'000'000'000'000;
  // Frames every 10 ms: the first kept, the next dropped, the one after kept (20 ms after).
  {
    CaptureShared shared(nullptr);
    SyntheticFrame frame(16, 16);
    std::int64_t last = 0;
    for (Case c :
         {Case{0, true}, {10'000, false}, {20'000, true}, {30'000, false}, {40'000, true}}) {
      handle(shared, frame, t0 + c.offset_us);
      if (c.kept) last = t0 + c.offset_us;
      EXPECT_EQ(shared.last_frame_us.load(), last) << c.offset_us;
    }
    EXPECT_EQ(frame.reads, 3);
  }
  // The boundary: 14,999 µs dropped before any read, 15,000 µs kept.
  for (Case c : {Case{14'999, false}, {15'000, true}}) {
    CaptureShared shared(nullptr);
    SyntheticFrame frame(16, 16);
    handle(shared, frame, t0);
    // Clearing the stored picture makes the second call's store visible on its own.
    shared.latest_frame.store(std::nullopt);
    handle(shared, frame, t0 + c.offset_us);
    EXPECT_EQ(frame.reads, c.kept ? 2 : 1) << c.offset_us;
    EXPECT_EQ(shared.latest_frame.copy().has_value(), c.kept) << c.offset_us;
    EXPECT_EQ(shared.last_frame_us.load(), c.kept ? t0 + c.offset_us : t0);
  }
}

// While paused, frames return ok without a read and leave the throttle stamp alone. With stop set,
// the handler reports a stop request instead of reading.
TEST(FrameHandler, PauseDropsWithoutReadingAndStopRequestsTheEnd) {
  const std::int64_t t0 = 5'000'000;
  CaptureShared shared(nullptr);
  SyntheticFrame frame(16, 16);
  ASSERT_TRUE(handle(shared, frame, t0).ok);
  shared.latest_frame.store(std::nullopt);

  shared.paused = true;
  Handled h = handle(shared, frame, t0 + 100'000);
  EXPECT_TRUE(h.ok);
  EXPECT_FALSE(h.stop_request);
  EXPECT_EQ(frame.reads, 1);
  EXPECT_EQ(shared.last_frame_us.load(), t0);
  EXPECT_FALSE(shared.latest_frame.copy());

  // Resumed: the first frame is kept at once (the throttle saw nothing while paused).
  shared.paused = false;
  handle(shared, frame, t0 + 100'001);
  EXPECT_EQ(frame.reads, 2);
  EXPECT_TRUE(shared.latest_frame.copy());

  shared.latest_frame.store(std::nullopt);
  shared.stop = true;
  h = handle(shared, frame, t0 + 500'000);
  EXPECT_TRUE(h.ok);
  EXPECT_TRUE(h.stop_request);
  EXPECT_EQ(frame.reads, 2);
  EXPECT_FALSE(shared.latest_frame.copy());
}

// crop_region gives the exclusive region to read, or nullopt for a whole-frame read. That happens
// when there is no crop, when the crop covers the frame from 0,0, or when its origin is at or past
// an edge. Otherwise the far edges are clipped to the frame without 32-bit wrap, so 8 + 0x7fffffff
// is held at 1296.
TEST(FrameHandler, CropChoiceAndClipping) {
  struct Case {
    const char* name;
    std::optional<CropRect> crop;
    std::uint32_t w, h;
    std::optional<Region> read;
  };
  const Case cases[] = {
      {"no crop", std::nullopt, 1296, 759, std::nullopt},
      {"whole frame", CropRect{0, 0, 1296, 759}, 1296, 759, std::nullopt},
      {"larger than frame at origin", CropRect{0, 0, 1400, 800}, 1296, 759, std::nullopt},
      {"client area", CropRect{8, 31, 1280, 720}, 1296, 759, Region{8, 31, 1288, 751}},
      {"frame shrank", CropRect{8, 31, 1280, 720}, 1000, 600, Region{8, 31, 1000, 600}},
      {"x at width", CropRect{1296, 0, 10, 10}, 1296, 759, std::nullopt},
      {"x past width", CropRect{2000, 5, 10, 10}, 1296, 759, std::nullopt},
      {"y at height", CropRect{0, 759, 10, 10}, 1296, 759, std::nullopt},
      {"only a top strip cut", CropRect{0, 20, 1296, 739}, 1296, 759, Region{0, 20, 1296, 759}},
      {"only the right edge short", CropRect{0, 0, 1290, 759}, 1296, 759, Region{0, 0, 1290, 759}},
      {"negative x reads as huge", CropRect{-4, 0, 100, 100}, 1296, 759, std::nullopt},
      {"sum past 32 bits", CropRect{8, 8, 0x7fffffff, 0x7fffffff}, 1296, 759,
       Region{8, 8, 1296, 759}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crop_region(c.crop, c.w, c.h), c.read) << c.name;
  }

  // Through the handler: the region is what is read and converted.
  CaptureShared shared(nullptr, CropRect{8, 31, 1280, 720});
  SyntheticFrame frame(1296, 759);
  ASSERT_TRUE(handle(shared, frame, 1'000'000).ok);
  EXPECT_EQ(frame.last_region, (Region{8, 31, 1288, 751}));
  auto stored = shared.latest_frame.copy();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 1280u);
  EXPECT_EQ(stored->height, 720u);
}

// Odd edges are dropped first, then the picture shrinks to fit 1920x1080, keeping the aspect with
// even sides. For example, 1921x1081 becomes 1920x1080, and 1920x1200 scales by 1080/1200 to
// 1728x1080. Strides equal the width, and the interleaved UV plane holds half as many bytes as Y.
TEST(FrameHandler, StoredSizesAndPlanes) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  const Case cases[] = {
      {1921, 1081, 1920, 1080}, {1366, 768, 1366, 768},   {2560, 1440, 1920, 1080},
      {1920, 1200, 1728, 1080}, {2560, 1080, 1920, 810},  {3440, 1440, 1920, 802},
      {5120, 1440, 1920, 540},  {2736, 1824, 1618, 1080}, {3, 3, 2, 2},
      {641, 361, 640, 360},
  };
  std::int64_t now = 1'000'000;
  for (const Case& c : cases) {
    CaptureShared shared(nullptr);
    // The padded frame is never filled, so every pixel is black.
    SyntheticFrame frame(c.w, c.h, 12);
    ASSERT_TRUE(handle(shared, frame, now).ok);
    auto stored = shared.latest_frame.copy();
    ASSERT_TRUE(stored) << c.w << "x" << c.h;
    EXPECT_EQ(stored->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(stored->height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(stored->stride_y, c.out_w);
    EXPECT_EQ(stored->stride_uv, c.out_w);
    EXPECT_EQ(stored->y.size(), std::size_t{c.out_w} * c.out_h);
    EXPECT_EQ(stored->uv.size(), std::size_t{c.out_w} * c.out_h / 2);
    EXPECT_EQ(shared.width.load(), c.out_w);
    EXPECT_EQ(shared.height.load(), c.out_h);
    EXPECT_EQ(shared.last_frame_us.load(), now);
    // A black frame stays black through every scaling route (Y 16, U and V 128).
    EXPECT_TRUE(std::all_of(stored->y.begin(), stored->y.end(), [](auto v) { return v == 16; }));
    EXPECT_TRUE(std::all_of(stored->uv.begin(), stored->uv.end(), [](auto v) { return v == 128; }));
  }
}

// One session through frames of changing sizes and colours: the planes of earlier pictures are
// reused, so a picture must come out with its own lengths and nothing left of a larger one.
TEST(FrameHandler, EachPictureHoldsOnlyItsOwnFrameAsSizesChange) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
    std::uint8_t grey;
  };
  const Case cases[] = {
      {2560, 1440, 1920, 1080, 200}, {640, 360, 640, 360, 40},    {3440, 1440, 1920, 802, 120},
      {3440, 1440, 1920, 802, 10},   {1366, 768, 1366, 768, 250}, {2560, 1440, 1920, 1080, 90},
  };
  CaptureShared shared(nullptr);
  std::int64_t now = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    SyntheticFrame frame(c.w, c.h);
    frame.fill(c.grey, c.grey, c.grey);
    // Advancing by the throttle interval keeps every frame.
    now += kFrameThrottleUs;
    ASSERT_TRUE(handle(shared, frame, now).ok);
    auto p = shared.latest_frame.copy();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, c.out_w);
    ASSERT_EQ(p->height, c.out_h);
    ASSERT_EQ(p->y.size(), std::size_t{c.out_w} * c.out_h);
    ASSERT_EQ(p->uv.size(), std::size_t{c.out_w} * c.out_h / 2);
    const int y = expected_y(c.grey, c.grey, c.grey);
    // Each grey must come out within 1 of its luma with neutral chroma, which any leftover of the
    // previous, larger picture would break.
    EXPECT_TRUE(std::all_of(p->y.begin(), p->y.end(), [y](int v) { return std::abs(v - y) <= 1; }));
    EXPECT_TRUE(
        std::all_of(p->uv.begin(), p->uv.end(), [](int v) { return std::abs(v - 128) <= 1; }));
  }
}

// The frame is read before its size is judged. A rejected size leaves the picture, the size and
// the throttle stamp untouched.
TEST(FrameHandler, TooSmallOrDegenerateReadsStoreNothing) {
  struct Case {
    std::uint32_t w, h;
  };
  // 1x500 and 500x1 are under the 2x2 minimum; 2x1082 and 1924x2 would scale a side to 0.
  for (Case c : {Case{1, 500}, {500, 1}, {1, 1}, {2, 1082}, {1924, 2}}) {
    CaptureShared shared(nullptr);
    SyntheticFrame frame(c.w, c.h);
    EXPECT_TRUE(handle(shared, frame, 1'000'000).ok);
    EXPECT_EQ(frame.reads, 1);
    EXPECT_FALSE(shared.latest_frame.copy()) << c.w << "x" << c.h;
    EXPECT_EQ(shared.last_frame_us.load(), 0);
    EXPECT_EQ(shared.width.load(), 0u);
  }
  EXPECT_EQ(fit_picture(2, 1080), (PictureSize{2, 1080}));
  EXPECT_EQ(fit_picture(2, 1082), std::nullopt);
}

// A failed read becomes the handler's error, with no stop request, no picture and the throttle
// stamp still 0.
TEST(FrameHandler, FailedReadIsTheError) {
  CaptureShared shared(nullptr, CropRect{4, 4, 8, 8});
  SyntheticFrame frame(32, 32);
  frame.fail_reads = true;
  bool stop = false;
  auto r = handle_captured_frame(shared, frame, stop, [] { return std::int64_t{1'000'000}; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read failed");
  EXPECT_FALSE(stop);
  EXPECT_FALSE(shared.latest_frame.copy());
  EXPECT_EQ(shared.last_frame_us.load(), 0);
}

// BT.601 limited range, as libyuv computes it.
int expected_y(int r, int g, int b) {
  return (66 * r + 129 * g + 25 * b + 0x1080) >> 8;
}
// 0x8080 centres chroma at 128 with rounding. The coefficients of each sum to 0, so any grey gives
// exactly 128.
int expected_u(int r, int g, int b) {
  return (112 * b - 74 * g - 38 * r + 0x8080) >> 8;
}
int expected_v(int r, int g, int b) {
  return (112 * r - 94 * g - 18 * b + 0x8080) >> 8;
}

// The colour index (x/2 + 3*(y/2)) % 8 gives each 2x2 block one colour, so each block's chroma is
// that colour's U and V. The 33x5 frame with 20 bytes of padding must yield a 32x4 picture.
TEST(FrameHandler, PixelValuesFollowBt601AndOddEdgesAreDropped) {
  struct Rgb {
    int r, g, b;
  };
  const Rgb colors[] = {{255, 255, 255}, {0, 0, 0},       {255, 0, 0},    {0, 255, 0},
                        {0, 0, 255},     {128, 128, 128}, {200, 100, 50}, {10, 220, 130}};
  // 2x2 blocks of each colour across a 33x5 frame; the odd last column and row are magenta and
  // must not leak into the picture.
  constexpr std::uint32_t kBlocks = 16;
  SyntheticFrame frame(kBlocks * 2 + 1, 5, 20);
  frame.fill(255, 0, 255);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < kBlocks * 2; ++x) {
      const Rgb c = colors[(x / 2 + (y / 2) * 3) % 8];
      frame.set_bgra(x, y, static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g),
                     static_cast<std::uint8_t>(c.r));
    }
  CaptureShared shared(nullptr);
  ASSERT_TRUE(handle(shared, frame, 1'000'000).ok);
  auto p = shared.latest_frame.copy();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->width, kBlocks * 2);
  ASSERT_EQ(p->height, 4u);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < kBlocks * 2; ++x) {
      const Rgb c = colors[(x / 2 + (y / 2) * 3) % 8];
      EXPECT_EQ(p->y[y * p->stride_y + x], expected_y(c.r, c.g, c.b)) << x << "," << y;
    }
  for (std::uint32_t by = 0; by < 2; ++by)
    for (std::uint32_t bx = 0; bx < kBlocks; ++bx) {
      const Rgb c = colors[(bx + by * 3) % 8];
      // U and V are interleaved, so block bx sits at bytes 2*bx and 2*bx+1 of its chroma row.
      const std::uint8_t* uv = &p->uv[by * p->stride_uv + bx * 2];
      // The chroma of a block is averaged before the matrix; SIMD rounding may differ by one.
      EXPECT_NEAR(uv[0], expected_u(c.r, c.g, c.b), 1) << bx << "," << by;
      EXPECT_NEAR(uv[1], expected_v(c.r, c.g, c.b), 1) << bx << "," << by;
    }
}

// A smooth picture through every route of the handler: blue rises to the right and red
// downwards over the whole frame, green stays. Each stored sample must be the gradient's value
// where that sample lies in the source, so swapped chroma planes, a wrong row pitch (the rows
// carry padding) or a scale that mixes up sizes or routes all show as values far off.
TEST(FrameHandler, GradientLandsWhereItWasOnEveryRoute) {
  struct Case {
    const char* route;
    std::uint32_t w, h, padding;
    std::optional<CropRect> crop;
    std::uint32_t out_w, out_h;
  };
  const Case cases[] = {
      {"no scaling, padded rows", 1366, 768, 24, std::nullopt, 1366, 768},
      {"no scaling, client-area crop", 1296, 759, 12, CropRect{8, 31, 1280, 720}, 1280, 720},
      {"scaled by three quarters", 2560, 1000, 16, std::nullopt, 1920, 750},
      {"scaled by half", 3840, 1600, 8, std::nullopt, 1920, 800},
      {"scaled by another ratio, unaligned rows", 1920, 1200, 6, std::nullopt, 1728, 1080},
      {"scaled by another ratio, cropped", 3460, 1480, 4, CropRect{10, 30, 3440, 1440}, 1920, 802},
  };
  constexpr double kGreen = 64;
  constexpr double kTolerance = 3;
  for (const Case& c : cases) {
    auto blue = [&](double x) { return 255.0 * x / (c.w - 1); };
    auto red = [&](double y) { return 255.0 * y / (c.h - 1); };
    SyntheticFrame frame(c.w, c.h, c.padding);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x)
        frame.set_bgra(x, y, static_cast<std::uint8_t>(std::lround(blue(x))), kGreen,
                       static_cast<std::uint8_t>(std::lround(red(y))));
    CaptureShared shared(nullptr, c.crop);
    ASSERT_TRUE(handle(shared, frame, 1'000'000).ok) << c.route;
    auto p = shared.latest_frame.copy();
    ASSERT_TRUE(p) << c.route;
    ASSERT_EQ(p->width, c.out_w) << c.route;
    ASSERT_EQ(p->height, c.out_h) << c.route;

    // Where the centre of an output position lies in the source frame.
    const double left = c.crop ? c.crop->x : 0, top = c.crop ? c.crop->y : 0;
    // Without a crop the odd last column or row is not read, so the source extent is the even
    // width and height.
    const double read_w = c.crop ? c.crop->width : c.w & ~1u;
    const double read_h = c.crop ? c.crop->height : c.h & ~1u;
    // The -0.5 turns a position into a pixel-centre index. When halving 3840 to 1920, output
    // position 0.5 lands at source 0.5, midway between pixels 0 and 1.
    auto source_x = [&](double x) { return left + x * read_w / c.out_w - 0.5; };
    auto source_y = [&](double y) { return top + y * read_h / c.out_h - 0.5; };

    int misses = 0;
    std::string first_miss;
    auto check = [&](const char* plane, std::uint32_t x, std::uint32_t y, int got, double want) {
      if (std::abs(got - want) <= kTolerance) return;
      if (misses++ == 0)
        first_miss = std::string(plane) + " at " + std::to_string(x) + "," + std::to_string(y) +
                     ": " + std::to_string(got) + ", want " + std::to_string(want);
    };
    for (std::uint32_t y = 0; y < c.out_h; ++y)
      for (std::uint32_t x = 0; x < c.out_w; ++x) {
        const double r = red(source_y(y + 0.5)), b = blue(source_x(x + 0.5));
        // This is the floating form of expected_y, where 16.5 is 0x1080/256, the offset plus
        // rounding.
        check("Y", x, y, p->y[y * p->stride_y + x], (66 * r + 129 * kGreen + 25 * b) / 256 + 16.5);
      }
    for (std::uint32_t y = 0; y < c.out_h / 2; ++y)
      for (std::uint32_t x = 0; x < c.out_w / 2; ++x) {
        // A chroma sample covers two by two output pixels.
        const double r = red(source_y(2 * y + 1.0)), b = blue(source_x(2 * x + 1.0));
        const std::uint8_t* uv = &p->uv[y * p->stride_uv + 2 * x];
        check("U", x, y, uv[0], (112 * b - 74 * kGreen - 38 * r) / 256 + 128.5);
        check("V", x, y, uv[1], (112 * r - 94 * kGreen - 18 * b) / 256 + 128.5);
      }
    EXPECT_EQ(misses, 0) << c.route << ": first " << first_miss;
  }
}

}  // namespace
}  // namespace kuv::capture
