/*
 * Maps the supervisor's state codes to the words the page and room see, and holds the global
 * session slot built on first use.
 */
#include "capture/session.h"

namespace kuv::capture {

std::string_view state_word(std::uint8_t code) {
  switch (code) {
    case kStateLive:
      return "live";
    case kStatePaused:
      return "paused";
    case kStateAway:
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
