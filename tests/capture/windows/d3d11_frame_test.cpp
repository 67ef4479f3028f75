// The frame handler's GPU path under Wine's Direct3D 11: a texture with a known pattern is cut
// by a region copy, read back through a staging texture, converted to NV12 and fitted.
#include "capture/windows/d3d11_frame.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <vector>

#include "capture/stream.h"

namespace kuv::capture {
namespace {

// BGRA bytes of pixel (x, y): every pixel different from its neighbours.
std::array<std::uint8_t, 4> pattern(std::uint32_t x, std::uint32_t y) {
  // Each channel is cut to 8 bits, so values wrap modulo 256: pixel (40, 2) gives blue 280 → 24,
  // green 10, red 126 and alpha 255.
  return {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
          static_cast<std::uint8_t>((x + y) * 3), 255};
}

// Packs the pattern tightly, row after row, with a pitch of w*4 and no padding; the same buffer
// fills the texture and feeds the reference NV12 conversion.
std::vector<std::uint8_t> pattern_rows(std::uint32_t w, std::uint32_t h) {
  // size_t{w} widens the size before the multiplication, so the byte count is not computed in 32
  // bits.
  std::vector<std::uint8_t> rows(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = pattern(x, y);
      // The byte offset is (y*w + x)*4; for example, (3, 1) in a 640-wide image starts at byte
      // 2572.
      std::copy(p.begin(), p.end(), rows.begin() + (std::size_t{y} * w + x) * 4);
    }
  return rows;
}

class D3D11FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = create_capture_device();
    // On failure the assertion leaves SetUp early with the error text, and the test body does not
    // run.
    ASSERT_TRUE(created) << created.error();
    device = *created;
    device->GetImmediateContext(context.put());
    // The reader is held in an optional so that it can be built only once the device and its
    // immediate context exist.
    reader.emplace(device, context);
  }

  // A default-usage texture with no CPU access cannot be mapped, so every read in these tests must
  // pass through the reader's staging copy.
  win::Com<ID3D11Texture2D> texture(std::uint32_t w, std::uint32_t h) {
    auto rows = pattern_rows(w, h);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = w;
    desc.Height = h;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The system-memory pitch w*4 matches the tight packing of pattern_rows; the slice pitch is
    // unused for a 2D texture.
    D3D11_SUBRESOURCE_DATA data{rows.data(), w * 4, 0};
    win::Com<ID3D11Texture2D> t;
    // EXPECT is used rather than ASSERT because gtest's fatal assertions cannot return a value; if
    // creation fails, the returned texture stays null.
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, t.put()), S_OK);
    return t;
  }

  win::Com<ID3D11Device> device;
  win::Com<ID3D11DeviceContext> context;
  std::optional<StagingReader> reader;
};

// Row steps use row_pitch, not width*4, because a mapped staging texture may pad each row; pixel
// (x, y) of the read is compared with pattern(left + x, top + y).
void expect_pattern(const PixelRead& read, std::uint32_t left, std::uint32_t top) {
  ASSERT_NE(read.data, nullptr);
  ASSERT_GE(read.row_pitch, read.width * 4);
  for (std::uint32_t y = 0; y < read.height; ++y)
    for (std::uint32_t x = 0; x < read.width; ++x) {
      auto want = pattern(left + x, top + y);
      const std::uint8_t* got = read.data + std::size_t{y} * read.row_pitch + x * 4;
      // ASSERT stops at the first wrong pixel, so one bad row does not flood the log.
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "pixel " << x << "," << y;
    }
}

TEST_F(D3D11FrameTest, RegionAndWholeReadsGiveTheTexturesPixels) {
  // The region's right and bottom are exclusive, as the expected sizes show: 1288 - 8 = 1280 and
  // 751 - 31 = 720.
  auto t = texture(1296, 759);
  D3D11Frame frame(*reader, t.get(), 1296, 759);
  auto region = frame.read_region(8, 31, 1288, 751);
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(region->width, 1280u);
  EXPECT_EQ(region->height, 720u);
  expect_pattern(*region, 8, 31);

  // The same staging texture serves the next read of that size; another size gets a new one.
  auto again = frame.read_region(16, 0, 1296, 720);
  // The region (16, 0)-(1296, 720) is again 1280x720, the size of the first read; the whole read
  // that follows is 1296x759.
  ASSERT_TRUE(again) << again.error();
  expect_pattern(*again, 16, 0);
  auto whole = frame.read_whole();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 1296u);
  EXPECT_EQ(whole->height, 759u);
  expect_pattern(*whole, 0, 0);
}

TEST_F(D3D11FrameTest, ContentSmallerThanTheTextureIsNeverReadPastItsSize) {
  auto t = texture(640, 480);
  // The content is only 600x400, so the read must report that size and skip the texture's extra 40
  // columns and 80 rows.
  D3D11Frame frame(*reader, t.get(), 600, 400);  // the pool's texture lags a shrink
  auto whole = frame.read_whole();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 600u);
  EXPECT_EQ(whole->height, 400u);
  expect_pattern(*whole, 0, 0);
}

TEST_F(D3D11FrameTest, FrameHandlerCropsConvertsAndFits) {
  struct Case {
    std::uint32_t w, h;
    std::optional<CropRect> crop;
    std::uint32_t left, top, out_w, out_h;  // region read, stored size
  };
  // For the second case, 1000 - 8 = 992 and 600 - 31 = 569, which is evened to 568. The third is
  // evened from 1921x1081 to 1920x1080. The fourth is fitted down from 2560x1440.
  const Case cases[] = {
      {1296, 759, CropRect{8, 31, 1280, 720}, 8, 31, 1280, 720},
      {1000, 600, CropRect{8, 31, 1280, 720}, 8, 31, 992, 568},  // cut at the frame's edge
      {1921, 1081, std::nullopt, 0, 0, 1920, 1080},
      {2560, 1440, std::nullopt, 0, 0, 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto t = texture(c.w, c.h);
    D3D11Frame frame(*reader, t.get(), c.w, c.h);
    // Each case gets its own shared state, and the case's crop is passed straight into it.
    CaptureShared shared(nullptr, c.crop);
    bool stop_request = false;
    // The callable always returns 1'000'000, so the handler sees the same value on every call.
    auto handled = handle_captured_frame(shared, frame, stop_request, [] { return 1'000'000; });
    ASSERT_TRUE(handled) << handled.error();
    auto stored = shared.latest_frame.copy();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, c.out_w);
    EXPECT_EQ(stored->height, c.out_h);
    EXPECT_EQ(shared.width.load(), c.out_w);
    EXPECT_EQ(shared.height.load(), c.out_h);
    // NV12 keeps one Y byte per pixel and interleaved UV at half the rows, so the UV plane holds
    // height/2 rows of stride_uv bytes.
    ASSERT_EQ(stored->y.size(), std::size_t{stored->stride_y} * stored->height);
    ASSERT_EQ(stored->uv.size(), std::size_t{stored->stride_uv} * (stored->height / 2));

    // Unscaled pictures are exactly libyuv's conversion of the region.
    std::uint32_t rw = std::min(c.w - c.left, c.crop ? std::uint32_t(c.crop->width) : c.w) & ~1u;
    std::uint32_t rh = std::min(c.h - c.top, c.crop ? std::uint32_t(c.crop->height) : c.h) & ~1u;
    // Only unscaled cases are compared byte for byte; for 2560x1440, rw is 2560, not 1920, so that
    // case ends here.
    if (rw != c.out_w) continue;
    auto all = pattern_rows(c.w, c.h);
    std::vector<std::uint8_t> y(std::size_t{rw} * rh), uv(std::size_t{rw} * rh / 2);
    // libyuv's ARGB is B, G, R, A in memory, the same byte order as DXGI_FORMAT_B8G8R8A8_UNORM.
    // The source starts at the region's top-left and steps by the full frame's row width.
    libyuv::ARGBToNV12(all.data() + (std::size_t{c.top} * c.w + c.left) * 4,
                       static_cast<int>(c.w * 4), y.data(), static_cast<int>(rw), uv.data(),
                       static_cast<int>(rw), static_cast<int>(rw), static_cast<int>(rh));
    // The reference planes have no padding, so equality also requires the stored strides to equal
    // the region's width.
    EXPECT_EQ(stored->y, y);
    EXPECT_EQ(stored->uv, uv);
  }
}

}  // namespace
}  // namespace kuv::capture
