#include "capture/session.h"

namespace kuv::capture {

std::string_view state_word(std::uint8_t code) {
  switch (code) {
    case STATE_LIVE:
      return "live";
    case STATE_PAUSED:
      return "paused";
    case STATE_AWAY:
      return "away";
    default:
      return "waiting";
  }
}

ActiveCaptureSlot& ACTIVE_CAPTURE() {
  static ActiveCaptureSlot slot;
  return slot;
}

}  // namespace kuv::capture
