// libFuzzer target: whatever arrives on the instance socket goes through the frame decoder and the
// hand-over parser, which must neither crash nor return text that is not UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "shell/handover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto check = [](std::string_view text) {
    const auto h = kuv::handover::parse_text(text);
    if (kuv::utf8_lossy(h.working_directory) != h.working_directory) std::abort();
    for (const auto& a : h.arguments) {
      if (kuv::utf8_lossy(a) != a || a.find('|') != std::string::npos) std::abort();
    }
  };
  check(bytes);
  if (auto frame = kuv::handover::decode_frame(bytes); frame.ok()) {
    if (frame->payload.size() > kuv::handover::kMaxPayload) std::abort();
    check(frame->payload);
  }
  return 0;
}
