#pragma once

// The room client over LiveKit's FFI library. The library is loaded on first use; when it is
// missing, every operation answers "LiveKit library not found: <paths>".

#include <memory>
#include <string>
#include <vector>

#include "room/room.h"

namespace kuv::room {

// `library_paths`: where to look for the FFI library (liblivekit_ffi.so, livekit_ffi.dll), first
// match wins; empty = beside the executable, then the build's KUV_LIVEKIT_FFI_PATH.
std::shared_ptr<RoomClient> make_livekit_room_client(std::vector<std::string> library_paths = {});

}  // namespace kuv::room
