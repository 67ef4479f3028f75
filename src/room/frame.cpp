/*
 * Validates the plane layout of a raw NV12 or I420 video frame before it is handed to the library,
 * and names the disconnect reasons by their numeric code. Each plane needs data, a stride at least
 * as wide as its row, and a size of exactly stride times rows.
 */
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "room/room.h"

namespace kuv::room {

namespace {

std::string plane_error(std::string_view plane, std::string_view what) {
  return "frame: " + std::string(plane) + " plane " + std::string(what);
}

Result<void> check_plane(const ImagePlane& p, std::string_view name, std::uint64_t min_stride,
                         std::uint64_t rows) {
  if (!p.data) return error(plane_error(name, "is missing"));
  if (p.stride < min_stride) {
    return error(plane_error(
        name, "stride " + std::to_string(p.stride) + " is below " + std::to_string(min_stride)));
  }
  // A stride of 1920 over 1080 rows expects 2,073,600 bytes; a buffer with extra trailing bytes is
  // refused too.
  const std::uint64_t expected = std::uint64_t{p.stride} * rows;
  // The library describes plane sizes in 32 bits.
  if (expected > UINT32_MAX) return error(plane_error(name, "is too large"));
  if (p.size != expected) {
    return error(plane_error(
        name, "holds " + std::to_string(p.size) + " bytes, expected " + std::to_string(expected)));
  }
  return {};
}

}  // namespace

Result<void> check_frame(const VideoFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return error("frame: empty picture");
  // Chroma sizes round up: a 641 by 481 frame has 321 by 241 chroma samples, so its NV12 UV plane
  // needs a stride of at least 642 over 241 rows.
  const std::uint64_t chroma_w = (std::uint64_t{frame.width} + 1) / 2;
  const std::uint64_t chroma_h = (std::uint64_t{frame.height} + 1) / 2;
  if (auto r = check_plane(frame.planes[0], "Y", frame.width, frame.height); !r) return r;
  if (frame.format == PixelFormat::NV12) {
    return check_plane(frame.planes[1], "UV", 2 * chroma_w, chroma_h);
  }
  if (auto r = check_plane(frame.planes[1], "U", chroma_w, chroma_h); !r) return r;
  return check_plane(frame.planes[2], "V", chroma_w, chroma_h);
}

std::string_view disconnect_reason_name(int reason) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "UnknownReason",      "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
      "ParticipantRemoved", "RoomDeleted",     "StateMismatch",     "JoinFailure",
      "Migration",          "SignalClose",     "RoomClosed",        "UserUnavailable",
      "UserRejected",       "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
      "AgentError"};
  // Codes outside 0 to 16, such as -1 or 17, name UnknownReason.
  if (reason < 0 || reason >= static_cast<int>(kNames.size())) return kNames[0];
  return kNames[static_cast<std::size_t>(reason)];
}

}  // namespace kuv::room
