/*
 * Runs client_area_crop over a table of fake window setups and over a vanished window. The
 * expected crop is the client origin's offset from the frame's top-left corner, held at 0 when the
 * origin lies before the frame, with the client rect's size. A missing frame, client rect or
 * origin, a side under 2 pixels, an inverted rect or a gone window expects no crop.
 */
#include "capture/crop.h"

#include <gtest/gtest.h>

#include "capture/fake_windows.h"

namespace kuv::capture {
namespace {

using testing::FakeWindow;
using testing::FakeWindows;

TEST(ClientAreaCrop, Cases) {
  struct Case {
    const char* name;
    std::optional<Rect> frame;
    std::optional<Rect> client;
    std::optional<Point> origin;
    std::optional<CropRect> expected;
  };
  // Rects read left, top, right, bottom, so this frame is 808x634 and the decorated case expects
  // an offset of 104-100=4 and 80-50=30.
  const Rect frame{100, 50, 908, 684};
  const Case cases[] = {
      {"decorated", frame, Rect{0, 0, 800, 600}, Point{104, 80}, CropRect{4, 30, 800, 600}},
      {"borderless", frame, Rect{0, 0, 808, 634}, Point{100, 50}, CropRect{0, 0, 808, 634}},
      {"client before frame", frame, Rect{0, 0, 808, 634}, Point{90, 40}, CropRect{0, 0, 808, 634}},
      {"2x2", frame, Rect{0, 0, 2, 2}, Point{101, 51}, CropRect{1, 1, 2, 2}},
      {"1 wide", frame, Rect{0, 0, 1, 600}, Point{104, 80}, std::nullopt},
      {"1 high", frame, Rect{0, 0, 800, 1}, Point{104, 80}, std::nullopt},
      {"minimised (empty client)", frame, Rect{0, 0, 0, 0}, Point{104, 80}, std::nullopt},
      {"inverted client", frame, Rect{800, 600, 0, 0}, Point{104, 80}, std::nullopt},
      {"no frame bounds", std::nullopt, Rect{0, 0, 800, 600}, Point{104, 80}, std::nullopt},
      {"no client rect", frame, std::nullopt, Point{104, 80}, std::nullopt},
      {"no client origin", frame, Rect{0, 0, 800, 600}, std::nullopt, std::nullopt},
      {"extreme edges", Rect{INT32_MIN, INT32_MIN, 0, 0}, Rect{INT32_MIN, 0, INT32_MAX, 10},
       Point{0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeWindows fake;
    FakeWindow w;
    w.frame_bounds = c.frame;
    w.client_rect = c.client;
    w.client_origin = c.origin;
    // Each case gets a fresh FakeWindows, so the lookup sees only that case's window.
    WindowHandle h = fake.add("C:\\g.exe", w).window_id;
    EXPECT_EQ(client_area_crop(fake, h), c.expected) << c.name;
  }
}

TEST(ClientAreaCrop, GoneWindowGivesNothing) {
  FakeWindows fake;
  FakeWindow w;
  w.exists = false;
  WindowHandle h = fake.add("C:\\g.exe", w).window_id;
  EXPECT_EQ(client_area_crop(fake, h), std::nullopt);
  // 0x9999 was never added, so find() returns null for every query on it.
  EXPECT_EQ(client_area_crop(fake, 0x9999), std::nullopt);
}

}  // namespace
}  // namespace kuv::capture
