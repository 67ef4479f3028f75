#pragma once

// Decoding of one message that the page's transport posts to the program. The transport (the
// start script the program injects into the top frame of its own pages) sends one JSON text
// {"key", "id", "cmd", "args"}; "key" is the per-run secret only that script holds, so a message
// without it (another frame, a page script posting to the handler directly) is dropped unread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace kuv::bridge {

// Longer messages are dropped before parsing; no page call comes near this.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;
// Deeper nesting is dropped before parsing.
inline constexpr int kMaxNesting = 256;

struct Call {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args;  // an object when the page gave none
};

// The message is well-keyed and has an id, but is not a valid call: answer it with this text.
struct Rejected {
  std::uint64_t id = 0;
  std::string message;
};

// Not from the transport, or unreadable: ignore it, answer nothing.
struct Dropped {
  std::string reason;
};

using Decoded = std::variant<Call, Rejected, Dropped>;

Decoded decode_message(std::string_view text, std::string_view key);

// A random key for one run (hex, 32 bytes of entropy).
std::string make_key();

// Script text that calls the transport's receive with `message`; JSON is a valid JS literal once
// every non-ASCII character (U+2028/U+2029 among them) is escaped.
std::string receive_script(const nlohmann::ordered_json& message);

}  // namespace kuv::bridge
