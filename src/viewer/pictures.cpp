/*
 * Turns a decoded I420 picture into the page's picture message. fit_to_tile picks a size that
 * keeps the picture's aspect ratio inside the tile's box, and render_picture writes the
 * little-endian header and then the RGBA rows at that size. The caller passes a size from
 * fit_to_tile and keeps `scratch` and `out` across calls so their storage is reused; `scratch` is
 * only touched when the picture has to be scaled.
 */
#include "viewer/pictures.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace kuv::viewer {

namespace {

// Writes v little-endian whatever the host's byte order: 0x01020304 becomes the bytes 04 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TileSize fit_to_tile(TileSize picture, TileSize box) {
  if (picture.empty() || box.empty()) return {};
  // Clamping the box to the picture first means the result never upscales, and clamping to
  // kMaxTileSide caps both sides.
  box.width = std::min({box.width, picture.width, kMaxTileSide});
  box.height = std::min({box.height, picture.height, kMaxTileSide});
  // Widened to 64 bits so the cross products below cannot overflow, even with two sides near 2^32.
  const std::uint64_t pw = picture.width, ph = picture.height;
  // Width-bound unless the picture is relatively taller than the box.
  if (pw * box.height >= ph * box.width) {
    // Rounded to nearest. A 1920×1080 picture in a 1000×1000 box gives (1080·1000 + 960) / 1920 =
    // 563, so 1000×563. The max with 1 keeps a very wide picture from getting height 0.
    auto h = static_cast<std::uint32_t>((ph * box.width + pw / 2) / pw);
    return {box.width, std::max<std::uint32_t>(1, h)};
  }
  // A 1080×1920 picture in a 1000×1000 box fails the test above (1,080,000 < 1,920,000), so w =
  // (1080·1000 + 960) / 1920 = 563, giving 563×1000.
  auto w = static_cast<std::uint32_t>((pw * box.height + ph / 2) / ph);
  return {std::max<std::uint32_t>(1, w), box.height};
}

Result<void> render_picture(const room::DecodedPicture& picture, TileSize size,
                            std::uint32_t session, std::uint32_t picture_id, double received_at_ms,
                            std::vector<std::uint8_t>& scratch, std::vector<std::uint8_t>& out) {
  // Checked here as well because the buffer size and the int casts below depend on it.
  if (size.empty() || size.width > kMaxTileSide || size.height > kMaxTileSide) {
    return error("picture: bad size");
  }
  const auto& y = picture.planes[0];
  const auto& u = picture.planes[1];
  const auto& v = picture.planes[2];
  if (!y.data || !u.data || !v.data) return error("picture: missing plane");
  const std::size_t rgba = std::size_t{size.width} * size.height * 4;
  out.resize(kPictureHeaderBytes + rgba);
  put_u32(out.data(), session);
  put_u32(out.data() + 4, picture_id);
  put_u32(out.data() + 8, size.width);
  put_u32(out.data() + 12, size.height);
  // The f64 fills bytes 16 to 23, so the header ends at 24, which is kPictureHeaderBytes.
  std::memcpy(out.data() + 16, &received_at_ms, sizeof received_at_ms);
  std::uint8_t* dst = out.data() + kPictureHeaderBytes;
  const int dst_stride = static_cast<int>(size.width * 4);
  const int sw = static_cast<int>(picture.width), sh = static_cast<int>(picture.height);
  const int dw = static_cast<int>(size.width), dh = static_cast<int>(size.height);

  int rc = 0;
  if (dw == sw && dh == sh) {
    // libyuv's "ABGR" is R, G, B, A in memory.
    rc = libyuv::I420ToABGR(y.data, static_cast<int>(y.stride), u.data, static_cast<int>(u.stride),
                            v.data, static_cast<int>(v.stride), dst, dst_stride, dw, dh);
  } else {
    // Chroma planes are half size, rounded up for odd sides: a 563-wide tile has 282-wide chroma
    // rows. The scratch buffer holds Y, U and V tightly packed, one after another.
    const int cw = (dw + 1) / 2, ch = (dh + 1) / 2;
    scratch.resize(std::size_t(dw) * dh + 2 * std::size_t(cw) * ch);
    std::uint8_t* sy = scratch.data();
    std::uint8_t* su = sy + std::size_t(dw) * dh;
    std::uint8_t* sv = su + std::size_t(cw) * ch;
    rc = libyuv::I420Scale(y.data, static_cast<int>(y.stride), u.data, static_cast<int>(u.stride),
                           v.data, static_cast<int>(v.stride), sw, sh, sy, dw, su, cw, sv, cw, dw,
                           dh, libyuv::kFilterBilinear);
    // The conversion runs only if scaling succeeded. Any nonzero libyuv result becomes the one
    // error below.
    if (rc == 0) rc = libyuv::I420ToABGR(sy, dw, su, cw, sv, cw, dst, dst_stride, dw, dh);
  }
  if (rc != 0) return error("picture: conversion failed");
  return {};
}

}  // namespace kuv::viewer
