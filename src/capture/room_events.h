#pragma once

// The session's two tasks on the room: the listener that ends the session when the room
// reports a disconnect, and the update of the participant attribute "state".

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/events.h"
#include "capture/session.h"
#include "room/room.h"

namespace kuv::capture {

// Reads the room's events until the disconnect or the stream's end. On the disconnect it
// raises `stop`, then emits one "ended" status naming the reason. Other events are dropped.
asio::awaitable<void> watch_room_events(std::shared_ptr<EventEmitter> app,
                                        std::shared_ptr<room::RoomEventStream> events,
                                        std::shared_ptr<CaptureShared> shared);

// Sets the attribute "state" to `word` (only that key) and drops the outcome.
asio::awaitable<void> publish_state_attribute(std::shared_ptr<room::LocalParticipant> participant,
                                              std::string word);

}  // namespace kuv::capture
