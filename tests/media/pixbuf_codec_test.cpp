#include <gtest/gtest.h>

#include "media/image_helpers.h"
#include "media/linux/media_linux.h"
#include "media/now_playing.h"

namespace kuv::media {
namespace {

using testing::image_info;
using testing::make_image;

TEST(PixbufTranscode, LongerSideAtMost300) {
  struct Case {
    int w, h, out_w, out_h;
  };
  const Case cases[] = {{640, 640, 300, 300}, {1000, 500, 300, 150}, {301, 100, 300, 100},
                        {300, 300, 300, 300}, {120, 80, 120, 80},    {1, 2000, 1, 300}};
  auto codec = make_pixbuf_codec();
  for (const auto& c : cases) {
    auto jpeg = transcode_art_to_jpeg(make_image(c.w, c.h), *codec);
    ASSERT_TRUE(jpeg) << c.w << "x" << c.h << ": " << jpeg.error();
    auto info = image_info(*jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, "jpeg");
    EXPECT_EQ(info->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(info->height, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(PixbufTranscode, AlphaAndOtherFormatsBecomeJpeg) {
  auto codec = make_pixbuf_codec();
  for (const auto& source :
       {make_image(400, 400, "png", true), make_image(50, 60, "jpeg"), make_image(20, 20, "bmp")}) {
    auto jpeg = transcode_art_to_jpeg(source, *codec);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(image_info(*jpeg)->format, "jpeg");
  }
}

TEST(PixbufTranscode, CorruptTruncatedAndEnormousImagesFail) {
  auto codec = make_pixbuf_codec(100'000);
  const Bytes garbage(5000, 0x5A);
  Bytes png_header = make_image(200, 200);
  png_header.resize(8);
  for (const auto& bad : {garbage, png_header, Bytes{}}) {
    auto r = transcode_art_to_jpeg(bad, *codec);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  auto big = transcode_art_to_jpeg(make_image(400, 400), *codec);  // 160,000 pixels > cap
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the image is too large (400x400)");
}

}  // namespace
}  // namespace kuv::media
