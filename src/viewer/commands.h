#pragma once

// The studio viewer's native room, for web views without WebRTC: the page hands over the
// viewer credentials it got from the service, the program joins that room, and the page gets
// the room's participants as events and their screen-share pictures over the picture socket,
// each scaled to the size of the tile that shows it.
//
// Commands (plug-in "capture-viewer", main window, own origin):
//   join {url, token}     → {session, pictures, participants}; a running viewer room is left
//   tiles {session, tiles: [{picture, width, height}]} → null; sizes in device pixels, a
//                          picture without a tile is not sent
//   leave {session}       → null
// Events: "capture-viewer://room" {session, participants} after each change the page sees;
//         "capture-viewer://ended" {session, reason} when the room ended by itself, or when
//         the viewer left it because the page's picture connection ended or never came.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/events.h"
#include "base/result.h"
#include "room/viewer.h"

namespace kuv::viewer {

class PictureSocket;
class ViewerSession;

using ViewerRespond = std::function<void(Result<nlohmann::ordered_json>)>;

class CaptureViewer {
 public:
  // `origins`: the program's own page origins, the only ones the picture socket serves.
  CaptureViewer(std::shared_ptr<room::ViewerClient> client, std::shared_ptr<EventEmitter> events,
                std::vector<std::string> origins,
                std::chrono::milliseconds page_wait = std::chrono::seconds(20));
  ~CaptureViewer();  // shutdown()
  CaptureViewer(const CaptureViewer&) = delete;
  CaptureViewer& operator=(const CaptureViewer&) = delete;

  // Any thread; `respond` is called once, from any thread.
  void join(const nlohmann::json& args, ViewerRespond respond);
  Result<nlohmann::ordered_json> tiles(const nlohmann::json& args);
  Result<nlohmann::ordered_json> leave(const nlohmann::json& args);

  // Leaves the room (bounded), closes the picture socket and joins every thread. Later calls
  // are refused.
  void shutdown();

 private:
  // The current session is left: answered if it still waits, its room handed to the closer.
  void retire_locked();
  // The same, for a reason of the viewer's own, which the page hears as the room's end.
  void end_locked(const char* reason);
  void run_closer();
  void page_changed(std::uint32_t session, bool open);

  std::shared_ptr<room::ViewerClient> client_;
  std::shared_ptr<EventEmitter> events_;
  std::vector<std::string> origins_;
  std::chrono::milliseconds page_wait_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<PictureSocket> socket_;  // made on the first join
  std::shared_ptr<ViewerSession> session_;
  std::unique_ptr<room::ViewerRoom> room_;
  bool page_seen_ = false;
  std::chrono::steady_clock::time_point page_deadline_;
  // Rooms are left on the closer thread: leaving waits for the library.
  std::deque<std::unique_ptr<room::ViewerRoom>> leaving_;
  std::uint32_t next_session_ = 1;
  bool stopped_ = false;
  std::thread closer_;
};

}  // namespace kuv::viewer
