#pragma once

// Frames with exact plane sizes for the room client's tests; tests then break one thing at a
// time.

#include <cstdint>
#include <vector>

#include "room/room.h"

namespace kuv::room::test {

struct Planes {
  std::vector<std::uint8_t> y, u, v;
};

VideoFrame make_frame(PixelFormat format, std::uint32_t w, std::uint32_t h, Planes& mem,
                      std::uint32_t pad = 0) {
  const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  VideoFrame f;
  f.format = format;
  f.width = w;
  f.height = h;
  const std::uint32_t sy = w + pad;
  mem.y.assign(std::size_t{sy} * h, 16);
  f.planes[0] = {mem.y.data(), sy, mem.y.size()};
  if (format == PixelFormat::NV12) {
    const std::uint32_t suv = 2 * cw + pad;
    mem.u.assign(std::size_t{suv} * ch, 128);
    f.planes[1] = {mem.u.data(), suv, mem.u.size()};
  } else {
    const std::uint32_t sc = cw + pad;
    mem.u.assign(std::size_t{sc} * ch, 128);
    mem.v.assign(std::size_t{sc} * ch, 128);
    f.planes[1] = {mem.u.data(), sc, mem.u.size()};
    f.planes[2] = {mem.v.data(), sc, mem.v.size()};
  }
  return f;
}

}  // namespace kuv::room::test
