#include "capture/room_events.h"

#include <exception>
#include <mutex>
#include <utility>

#include "capture/supervisor.h"

namespace kuv::capture {

asio::awaitable<void> watch_room_events(std::shared_ptr<EventEmitter> app,
                                        std::shared_ptr<room::RoomEventStream> events,
                                        std::shared_ptr<CaptureShared> shared) {
  for (;;) {
    std::optional<room::RoomEvent> event = co_await events->next();
    if (!event) co_return;
    if (!event->is_disconnect()) continue;
    {
      // Under the report lock: a supervisor tick either reported before this or sees the stop.
      std::lock_guard lock(shared->report_mutex);
      shared->raise_stop();
      shared->ended_reason = std::string(room::disconnect_reason_name(event->reason));
      if (app) emit_capture_status(*app, "ended", 0, 0, 0, *shared->ended_reason);
    }
    co_return;
  }
}

asio::awaitable<void> publish_state_attribute(std::shared_ptr<room::LocalParticipant> participant,
                                              std::string word) {
  if (!participant) co_return;
  room::Attributes attributes{{"state", std::move(word)}};
  try {
    (void)co_await participant->set_attributes(std::move(attributes));
  } catch (const std::exception&) {
    // Dropped like any other failure: the attribute keeps its previous value.
  }
}

}  // namespace kuv::capture
