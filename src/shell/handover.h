#pragma once

// The text a second launch hands to the running instance, and the frame that carries it over the
// instance socket. Text: working directory, "|", the arguments joined by "|", one NUL; UTF-8.
// The separator is not escaped, so an argument holding "|" arrives as several.
// Frame: tag (u32, little-endian), payload length (u32, little-endian), payload bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv::handover {

inline constexpr std::uint32_t kTag = 1542;
// Bigger hand-overs are dropped unread; a real command line is far smaller.
inline constexpr std::size_t kMaxPayload = 1u << 20;
inline constexpr std::size_t kHeaderSize = 8;
// The running instance's answer once it has handled a frame (any tag).
inline constexpr char kAck = '\x01';

struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;  // program path first, as the second launch saw them
};

// The text with its final NUL.
std::string build_text(std::string_view working_directory,
                       const std::vector<std::string>& arguments);

// Reads up to the first NUL (or the end), replaces invalid UTF-8 with U+FFFD and splits at "|".
HandOver parse_text(std::string_view bytes);

struct FrameHeader {
  std::uint32_t tag = 0;
  std::uint32_t length = 0;
};

std::string encode_frame(std::uint32_t tag, std::string_view payload);
FrameHeader decode_header(const unsigned char* eight_bytes);

struct Frame {
  std::uint32_t tag = 0;
  std::string payload;
};

// One whole frame from a buffer; errors for a short header, a payload over the cap or a payload
// cut short. Bytes after the frame are ignored.
Result<Frame> decode_frame(std::string_view bytes);

}  // namespace kuv::handover
