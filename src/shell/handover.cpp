/*
 * Builds and parses the hand-over text that a second launch sends, and wraps it in the
 * length-prefixed frame used on the instance socket. build_text and parse_text undo each other
 * unless an argument contains "|". encode_frame and decode_frame pair up through put_u32 and
 * get_u32, which fix the byte order to little-endian whatever the host uses.
 */
#include "shell/handover.h"

#include "base/text.h"

namespace kuv::handover {

std::string build_text(std::string_view working_directory,
                       const std::vector<std::string>& arguments) {
  std::string out(working_directory);
  for (const auto& a : arguments) {
    out += '|';
    out += a;
  }
  out += '\0';
  return out;
}

HandOver parse_text(std::string_view bytes) {
  // Everything from the first NUL onward is ignored, including the terminator that build_text
  // adds. For example, "/w|kuv|x\0" gives the directory "/w" and the arguments {"kuv", "x"}.
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  const std::string text = utf8_lossy(bytes);
  HandOver out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    // Empty input still yields an empty working directory and no arguments, and "a||b" keeps an
    // empty middle argument.
    const auto bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      out.working_directory = std::move(piece);
      first = false;
    } else {
      out.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::string encode_frame(std::uint32_t tag, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_u32(out, tag);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

FrameHeader decode_header(const unsigned char* eight_bytes) {
  return FrameHeader{get_u32(eight_bytes), get_u32(eight_bytes + 4)};
}

Result<Frame> decode_frame(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return error("hand-over frame: header cut short");
  const auto header = decode_header(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (header.length > kMaxPayload) return error("hand-over frame: payload too large");
  // The header length check above runs first, so this subtraction cannot wrap.
  if (bytes.size() - kHeaderSize < header.length)
    return error("hand-over frame: payload cut short");
  return Frame{header.tag, std::string(bytes.substr(kHeaderSize, header.length))};
}

}  // namespace kuv::handover
