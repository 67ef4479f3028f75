// libFuzzer target: whatever a page posts to the message handler goes through the message
// decoder, which must neither crash nor let a call through that the transport could not have
// sent; the answer built from a call's arguments must stay a plain-ASCII script.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "shell/bridge_message.h"

namespace {

constexpr std::string_view kKey = "fuzzkey";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!std::holds_alternative<kuv::bridge::Dropped>(kuv::bridge::decode_message(text, "")))
    std::abort();  // without a key nothing is taken
  const auto decoded = kuv::bridge::decode_message(text, kKey);
  if (const auto* call = std::get_if<kuv::bridge::Call>(&decoded)) {
    if (call->cmd.empty() || call->cmd.size() > 256 || call->id > (std::uint64_t{1} << 53))
      std::abort();
    nlohmann::ordered_json reply = {{"id", call->id}, {"ok", true}, {"value", call->args}};
    for (unsigned char c : kuv::bridge::receive_script(reply))
      if (c >= 0x80) std::abort();
  } else if (const auto* rejected = std::get_if<kuv::bridge::Rejected>(&decoded)) {
    if (rejected->message.empty()) std::abort();
  }
  return 0;
}
