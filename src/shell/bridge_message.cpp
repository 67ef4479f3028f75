/*
 * Checks and decodes one message from the page's transport. The size and nesting limits are
 * applied before the parser ever runs. A message with the wrong key or no usable id is dropped
 * silently, and one that is well-keyed but malformed is rejected under its id so the page gets an
 * answer. `make_key` makes the per-run key that decoding compares against, and `receive_script`
 * wraps each reply as script for the page.
 */
#include "shell/bridge_message.h"

#include <array>
#include <cstdio>
#include <random>

namespace kuv::bridge {

namespace {

// Nesting depth of a JSON text, strings skipped; stops early once past the limit.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string; `["]"]`
      // counts depth 1.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is compared even after a mismatch, so the time taken does not show how much of the
  // key a guess got right.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// 2^53−1 is the largest integer a JavaScript number holds exactly, so the id goes back to the page
// unchanged.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
constexpr std::size_t kMaxCommandName = 256;

}  // namespace

Decoded decode_message(std::string_view text, std::string_view key) {
  if (text.size() > kMaxMessageBytes) return Dropped{"message too large"};
  if (!nesting_within(text, kMaxNesting)) return Dropped{"message nested too deeply"};
  // With exceptions off, bad input gives a discarded value in place of a throw.
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) return Dropped{"not JSON"};
  if (!msg.is_object()) return Dropped{"not an object"};

  auto k = msg.find("key");
  // An empty expected key drops every message.
  if (key.empty() || k == msg.end() || !k->is_string() ||
      !same_key(k->get_ref<const std::string&>(), key)) {
    return Dropped{"wrong key"};
  }
  auto id_it = msg.find("id");
  // Negative and fractional ids such as -1 or 1.5 fail this check.
  if (id_it == msg.end() || !id_it->is_number_unsigned() ||
      id_it->get<std::uint64_t>() > kMaxSafeInteger) {
    return Dropped{"no usable id"};
  }
  const auto id = id_it->get<std::uint64_t>();

  // Field names are checked only once the id is known, so an unknown field can be answered.
  for (auto it = msg.begin(); it != msg.end(); ++it) {
    const auto& name = it.key();
    if (name != "key" && name != "id" && name != "cmd" && name != "args") {
      return Rejected{id, "invalid IPC message: unknown field `" + name + "`"};
    }
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
      cmd->get_ref<const std::string&>().size() > kMaxCommandName) {
    return Rejected{id, "invalid IPC message: `cmd` must be a command name"};
  }
  Call call;
  call.id = id;
  call.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  // A missing `args` becomes an empty object, so handlers can always look up keys.
  call.args = args == msg.end() ? nlohmann::json::object() : std::move(*args);
  return call;
}

std::string make_key() {
  std::random_device rd;
  std::array<unsigned, 8> words{};
  for (auto& w : words) w = rd();
  std::string out;
  char buf[9];
  for (auto w : words) {
    // Each word is printed as eight hex digits, zero-padded, so the key has a fixed length.
    std::snprintf(buf, sizeof buf, "%08x", w);
    out += buf;
  }
  return out;
}

std::string receive_script(const nlohmann::ordered_json& message) {
  // `ensure_ascii` escapes every non-ASCII character, and `replace` swaps invalid UTF-8 for a
  // replacement character in place of throwing.
  const std::string literal =
      message.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
  // Nothing happens when the transport is absent, so the script raises no error.
  return "(function(m){var t=window.__KUV_IPC__;if(t&&typeof t.receive==='function')"
         "t.receive(m);})(" +
         literal + ");";
}

}  // namespace kuv::bridge
