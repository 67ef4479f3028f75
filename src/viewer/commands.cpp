/*
 * Runs the page's viewer commands against one current room session at a time. join validates the
 * address and token, starts the picture socket on first use, retires any earlier session and asks
 * the room client to join with a new ViewerSession as its sink. The room's thread then calls that
 * session, which tells the page about participants through events and renders pictures into pooled
 * buffers sent over the socket. A closer thread destroys retired rooms outside the mutex, and ends
 * a session whose page has not opened its pictures by the deadline. shutdown stops the closer
 * before it releases the socket.
 */
#include "viewer/commands.h"

#include <map>

#include "base/command_args.h"
#include "viewer/feeds.h"
#include "viewer/picture_socket.h"
#include "viewer/pictures.h"

namespace kuv::viewer {

namespace {

constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kMaxTokenBytes = 8192;
constexpr std::size_t kMaxTiles = 64;
// Pictures in flight to the page: beyond this a new picture waits for one to come back.
constexpr std::size_t kPoolSize = 12;

const std::string kRoomEvent = "capture-viewer://room";
const std::string kEndedEvent = "capture-viewer://ended";
// Reasons of an "ended" that the viewer itself decided.
constexpr const char* kPicturesEnded = "the picture connection ended";
constexpr const char* kPicturesNeverOpened = "the picture connection did not open";

// Rejects a missing string, an empty one, and one whose byte length is over `max`. For example, a
// 2049-byte url fails against 2048.
Result<std::string> text_arg(const CommandArgs& args, const char* name, std::size_t max) {
  auto text = args.string(name);
  if (!text) return Error{text.error()};
  if (text->empty()) return args.invalid(name, "invalid value: an empty string");
  if (text->size() > max) {
    return args.invalid(name, "invalid length " + std::to_string(text->size()) +
                                  ", expected at most " + std::to_string(max) + " bytes");
  }
  return text;
}

Result<std::uint32_t> number_arg(const CommandArgs& args, const char* name, std::uint32_t max) {
  auto n = args.whole_number(name, max);
  if (!n) return Error{n.error()};
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

// One join of a room: what the page has been told about it and the sizes of its tiles. The
// room's thread calls the sink; the page's commands set the tiles.
class ViewerSession final : public room::ViewerSink {
 public:
  ViewerSession(std::uint32_t id, std::shared_ptr<EventEmitter> events, PictureSocket& socket,
                ViewerRespond respond)
      : id_(id), events_(std::move(events)), socket_(socket), respond_(std::move(respond)) {}

  std::uint32_t id() const { return id_; }

  // The model is reset under the lock, but the answer goes out after the lock is released. The
  // pictures address is the socket's address followed by the session id, so session 3 ends in "3".
  void on_joined(std::vector<room::RemoteParticipantInfo> participants) override {
    nlohmann::ordered_json list;
    {
      std::lock_guard lock(mutex_);
      model_.reset(participants);
      list = model_.participants();
    }
    answer(nlohmann::ordered_json{{"session", id_},
                                  {"pictures", socket_.address() + std::to_string(id_)},
                                  {"participants", std::move(list)}});
  }

  void on_join_failed(std::string text) override { answer(error(std::move(text))); }

  void on_event(room::ViewerEvent event) override {
    // A disconnect leaves the model alone and only tells the page that the session ended.
    if (event.kind == room::ViewerEvent::Kind::Disconnected) {
      events_->emit(
          kEndedEvent,
          {{"session", id_}, {"reason", std::string(room::disconnect_reason_name(event.value))}});
      return;
    }
    nlohmann::ordered_json list;
    {
      std::lock_guard lock(mutex_);
      // Events that do not change the model send nothing to the page.
      if (!model_.apply(event)) return;
      list = model_.participants();
    }
    events_->emit(kRoomEvent, {{"session", id_}, {"participants", std::move(list)}});
  }

  void on_picture(const std::string& identity, const std::string& track_sid,
                  const room::DecodedPicture& picture) override {
    std::uint32_t number = 0;
    TileSize box;
    {
      std::lock_guard lock(mutex_);
      // A picture is drawn only for a feed the model knows, numbered other than 0, whose tile size
      // the page has sent.
      number = model_.picture_of(identity, track_sid);
      auto tile = tiles_.find(number);
      if (number == 0 || tile == tiles_.end()) return;
      box = tile->second;
    }
    const auto size = fit_to_tile({picture.width, picture.height}, box);
    if (size.empty()) return;
    auto buffer = free_buffer();
    if (!buffer) return;  // the page is behind: this picture is skipped
    const auto now_ms = std::chrono::duration<double, std::milli>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (!render_picture(picture, size, id_, number, now_ms, scratch_, *buffer)) return;
    // The buffer is moved to the socket, but the pool keeps its own reference. The buffer counts
    // as free again once the socket lets go of it.
    socket_.send(id_, number, std::move(buffer));
  }

  void set_tiles(std::map<std::uint32_t, TileSize> tiles) {
    std::lock_guard lock(mutex_);
    tiles_ = std::move(tiles);
  }

  // Answers a join still waiting for the room.
  void answer(Result<nlohmann::ordered_json> result) {
    ViewerRespond respond;
    {
      std::lock_guard lock(mutex_);
      // The exchange leaves respond_ empty, so each join is answered at most once. The responder
      // itself is called outside the lock.
      respond = std::exchange(respond_, nullptr);
    }
    if (respond) respond(std::move(result));
  }

 private:
  // A buffer no one but the pool holds, or a new one while the pool is small.
  std::shared_ptr<std::vector<std::uint8_t>> free_buffer() {
    // A use count of 1 means that only the pool holds the buffer, so it can be reused.
    for (auto& b : pool_) {
      if (b.use_count() == 1) return b;
    }
    if (pool_.size() >= kPoolSize) return nullptr;
    return pool_.emplace_back(std::make_shared<std::vector<std::uint8_t>>());
  }

  const std::uint32_t id_;
  std::shared_ptr<EventEmitter> events_;
  PictureSocket& socket_;
  std::mutex mutex_;
  ViewerRespond respond_;
  FeedModel model_;
  std::map<std::uint32_t, TileSize> tiles_;
  // The room's thread only.
  std::vector<std::uint8_t> scratch_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> pool_;
};

CaptureViewer::CaptureViewer(std::shared_ptr<room::ViewerClient> client,
                             std::shared_ptr<EventEmitter> events, std::vector<std::string> origins,
                             std::chrono::milliseconds page_wait)
    : client_(std::move(client)),
      events_(std::move(events)),
      origins_(std::move(origins)),
      page_wait_(page_wait),
      closer_([this] { run_closer(); }) {}

CaptureViewer::~CaptureViewer() {
  shutdown();
}

void CaptureViewer::join(const nlohmann::json& args, ViewerRespond respond) {
  const CommandArgs read("plugin:capture-viewer|join", args);
  auto url = text_arg(read, "url", kMaxUrlBytes);
  if (!url) return respond(error(url.error()));
  // The forms the page's own client takes: an http(s) address names the same server's ws(s).
  if (url->starts_with("https://") || url->starts_with("http://")) url->replace(0, 4, "ws");
  if (!url->starts_with("ws://") && !url->starts_with("wss://")) {
    return respond(read.invalid("url", "expected a ws://, wss://, http:// or https:// address"));
  }
  auto token = text_arg(read, "token", kMaxTokenBytes);
  if (!token) return respond(error(token.error()));

  std::unique_lock lock(mutex_);
  if (stopped_) return respond(error("the program is closing"));
  // The socket is started once, on the first join, and kept for every later session.
  if (!socket_) {
    auto started = PictureSocket::start(
        origins_, [this](std::uint32_t session, bool open) { page_changed(session, open); });
    if (!started) return respond(error(started.error()));
    socket_ = std::move(started).value();
  }
  // A session that is still waiting gets an error answer, and its room is queued for the closer
  // thread to destroy.
  retire_locked();
  auto session =
      std::make_shared<ViewerSession>(next_session_++, events_, *socket_, std::move(respond));
  session_ = session;
  page_seen_ = false;
  // The page must open its pictures before this time. The notify below wakes the closer so that it
  // waits for the new deadline.
  page_deadline_ = std::chrono::steady_clock::now() + page_wait_;
  room_ = client_->join(std::move(url).value(), std::move(token).value(), session);
  wake_.notify_all();
}

Result<nlohmann::ordered_json> CaptureViewer::tiles(const nlohmann::json& args) {
  const CommandArgs read("plugin:capture-viewer|tiles", args);
  auto session = number_arg(read, "session", UINT32_MAX);
  if (!session) return error(session.error());
  auto list = read.value("tiles");
  if (!list) return error(list.error());
  const std::string expected = "a list of at most " + std::to_string(kMaxTiles) + " tiles";
  if (!(*list)->is_array()) {
    return read.invalid("tiles",
                        "invalid type: " + describe_json_value(**list) + ", expected " + expected);
  }
  if ((*list)->size() > kMaxTiles) {
    return read.invalid(
        "tiles", "invalid length " + std::to_string((*list)->size()) + ", expected " + expected);
  }
  std::map<std::uint32_t, TileSize> tiles;
  // Every tile is checked before the lock is taken. If a picture number appears twice, the later
  // entry wins.
  for (const auto& t : **list) {
    const CommandArgs tile("plugin:capture-viewer|tiles", t);
    auto picture = number_arg(tile, "picture", UINT32_MAX);
    if (!picture) return error(picture.error());
    auto width = number_arg(tile, "width", kMaxTileSide);
    if (!width) return error(width.error());
    auto height = number_arg(tile, "height", kMaxTileSide);
    if (!height) return error(height.error());
    tiles[*picture] = {*width, *height};
  }
  std::lock_guard lock(mutex_);
  // A page that still speaks of an earlier session changes nothing.
  if (session_ && session_->id() == *session) session_->set_tiles(std::move(tiles));
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> CaptureViewer::leave(const nlohmann::json& args) {
  auto session =
      number_arg(CommandArgs("plugin:capture-viewer|leave", args), "session", UINT32_MAX);
  if (!session) return error(session.error());
  std::unique_lock lock(mutex_);
  // A leave that names an older session does nothing.
  if (session_ && session_->id() == *session) retire_locked();
  return nlohmann::ordered_json(nullptr);
}

void CaptureViewer::page_changed(std::uint32_t session, bool open) {
  std::unique_lock lock(mutex_);
  if (!session_ || session_->id() != session) return;
  // Opening the pictures stops the deadline, while closing them ends the session.
  if (open) {
    page_seen_ = true;
  } else {
    end_locked(kPicturesEnded);
  }
}

void CaptureViewer::end_locked(const char* reason) {
  // The page is told as for a room that ended, so it shows it and can join again.
  if (session_) events_->emit(kEndedEvent, {{"session", session_->id()}, {"reason", reason}});
  retire_locked();
}

void CaptureViewer::retire_locked() {
  if (session_) {
    session_->answer(error("the viewer left the room"));
    session_.reset();
  }
  // The room is not destroyed here, under the mutex. The closer thread does that.
  if (room_) leaving_.push_back(std::move(room_));
  wake_.notify_all();
}

void CaptureViewer::run_closer() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Retired rooms are drained before stopped_ is checked, so a room retired by shutdown is still
    // destroyed before the thread returns.
    if (!leaving_.empty()) {
      auto room = std::move(leaving_.front());
      leaving_.pop_front();
      // The room is destroyed with the mutex released, so join, leave and the socket's calls can
      // still take it in the meantime.
      lock.unlock();
      room.reset();
      lock.lock();
      continue;
    }
    if (stopped_) return;
    if (session_ && !page_seen_) {
      // A page that joined but never opened its pictures is gone (reloaded or closed).
      if (std::chrono::steady_clock::now() >= page_deadline_) {
        end_locked(kPicturesNeverOpened);
        // The session has just been retired, so the loop goes round again to destroy its room.
        continue;
      }
      wake_.wait_until(lock, page_deadline_);
    } else {
      wake_.wait(lock);
    }
  }
}

void CaptureViewer::shutdown() {
  {
    std::unique_lock lock(mutex_);
    // A second call, including the one from the destructor, returns at once.
    if (stopped_) return;
    stopped_ = true;
    retire_locked();
  }
  // Joined outside the lock, since the closer needs the mutex to finish. The socket is released
  // only after the closer has stopped.
  closer_.join();
  socket_.reset();
}

}  // namespace kuv::viewer
