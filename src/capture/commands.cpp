#include "capture/commands.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "capture/crop.h"
#include "capture/room_events.h"
#include "capture/room_sink.h"

namespace kuv::capture {

namespace {

// The outcome of a close is dropped: an already closed room is no different from a closed one.
asio::awaitable<void> close_room(std::shared_ptr<room::Room> room) {
  if (!room) co_return;
  try {
    (void)co_await room->close();
  } catch (const std::exception&) {
  }
}

// The body of a spawned task: holds its tickets until the task has ended (or was dropped).
asio::awaitable<void> holding([[maybe_unused]] TaskGroup::Ticket ticket,
                              [[maybe_unused]] std::optional<TaskGroup::Ticket> extra,
                              asio::awaitable<void> task) {
  {
    asio::awaitable<void> running = std::move(task);
    co_await std::move(running);
  }  // what the task held is released before the tickets are
}

}  // namespace

room::VideoPublishOptions game_publish_options() {
  room::VideoPublishOptions options;
  options.max_bitrate = 6'000'000;
  options.max_framerate = 30.0;
  options.video_codec = room::VideoCodec::H264;
  options.simulcast = true;
  options.source = room::TrackSource::ScreenShare;
  return options;
}

CaptureCommands::CaptureCommands(Runtime& runtime, std::shared_ptr<WindowPlatform> windows,
                                 CaptureSourceFactory make_source,
                                 std::shared_ptr<room::RoomClient> rooms, CaptureClocks clocks)
    : windows_(std::move(windows)),
      make_source_(std::move(make_source)),
      rooms_(std::move(rooms)),
      clocks_(std::move(clocks)),
      runtime_(&runtime) {}

bool CaptureCommands::spawn(asio::awaitable<void> task, std::optional<TaskGroup::Ticket> extra) {
  std::lock_guard lock(runtime_mutex_);
  if (!runtime_) return false;
  auto ticket = tasks_->enter();
  if (!ticket) return false;
  runtime_->spawn(holding(std::move(*ticket), std::move(extra), std::move(task)));
  return true;
}

bool CaptureCommands::shutdown(std::chrono::milliseconds limit) {
  // A start under way is overtaken by this stop: it stores nothing and leaves its room.
  std::optional<ActiveCapture> taken;
  take_for_stop(taken);
  // Ended on the runtime while it is still there; a session that cannot be handed to it is
  // still joined as it goes (its room then leaves without being waited for).
  if (taken) (void)spawn(end_session(std::move(taken)));
  {
    std::lock_guard lock(runtime_mutex_);
    runtime_ = nullptr;
  }
  tasks_->close();
  return tasks_->wait_ended(limit);
}

std::uint64_t CaptureCommands::take_for_stop(std::optional<ActiveCapture>& taken) {
  std::lock_guard lock(store_mutex_);
  taken = ACTIVE_CAPTURE().take();
  return ++stops_;
}

bool CaptureCommands::overtaken(std::uint64_t generation) {
  std::lock_guard lock(store_mutex_);
  return stops_ != generation;
}

bool CaptureCommands::store_if_current(std::uint64_t generation, ActiveCapture capture) {
  std::optional<ActiveCapture> previous;
  {
    std::lock_guard lock(store_mutex_);
    if (stops_ != generation) return false;
    previous = ACTIVE_CAPTURE().take();
    ACTIVE_CAPTURE().store(std::move(capture));
  }
  // A session still in the slot would otherwise run on unseen: it is stopped like any other.
  if (previous) spawn(end_session(std::move(previous)));
  return true;
}

std::optional<ActiveCapture> CaptureCommands::take_if_current(std::uint64_t generation) {
  std::lock_guard lock(store_mutex_);
  if (stops_ != generation) return std::nullopt;  // a stop took it and ends it
  ++stops_;
  return ACTIVE_CAPTURE().take();
}

asio::awaitable<void> CaptureCommands::end_session(std::optional<ActiveCapture> taken) {
  if (!taken) co_return;
  taken->shared->raise_stop();
  // Woken by the stop, the threads end within moments; this worker waits for them.
  if (taken->workers) taken->workers->stop_and_join();
  co_await close_room(taken->room);
  // The close reports the disconnect and ends the event stream before it completes, so the
  // listener ends right after it.
  if (taken->workers) co_await taken->workers->tasks().ended();
}

asio::awaitable<void> CaptureCommands::undo_start(std::uint64_t generation) {
  co_await end_session(take_if_current(generation));
}

asio::awaitable<void> CaptureCommands::stop_capture_session() {
  auto self = shared_from_this();
  auto ticket = tasks_->enter();  // none once shutdown() began: the stop still runs
  std::optional<ActiveCapture> taken;
  take_for_stop(taken);
  co_await end_session(std::move(taken));
}

asio::awaitable<void> CaptureCommands::capture_stop() {
  auto self = shared_from_this();
  co_await stop_capture_session();
}

void CaptureCommands::set_capture_paused(bool paused) {
  ACTIVE_CAPTURE().pause(paused);
}

// gcc 12 at -O2 sees asio's frame allocator (its recycling cache falling back to operator new)
// and the frame's own operator delete as a mismatch in this large coroutine; they do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<void>> CaptureCommands::capture_start(std::shared_ptr<EventEmitter> app,
                                                             StartRequest request) {
  auto self = shared_from_this();
  auto ticket = tasks_->enter();
  if (!ticket) co_return error(kErrStartOvertaken);  // shutdown() has begun

  // The running capture ends first; counting this start as a stop lets a later stop or start
  // overtake this one.
  std::optional<ActiveCapture> previous;
  const std::uint64_t generation = take_for_stop(previous);
  co_await end_session(std::move(previous));

  auto connected = co_await rooms_->connect(std::move(request.url), std::move(request.token));
  if (!connected) co_return error("connect: " + connected.error());
  std::shared_ptr<room::Room> room = std::move(connected->room);
  std::shared_ptr<room::RoomEventStream> events = std::move(connected->events);
  if (overtaken(generation)) {
    co_await close_room(room);
    co_return error(kErrStartOvertaken);
  }

  // The track is published before the session exists, so a room that refuses it leaves nothing
  // to undo but the room.
  auto source = rooms_->create_video_source(kVideoSourceWidth, kVideoSourceHeight, true);
  Result<std::shared_ptr<room::LocalVideoTrack>> track =
      source ? rooms_->create_video_track(kGameTrackName, *source)
             : Result<std::shared_ptr<room::LocalVideoTrack>>(error(source.error()));
  std::shared_ptr<room::LocalParticipant> participant = room->local_participant();
  // (No co_await inside a conditional expression: gcc 12 miscompiles that.)
  Result<void> published = Result<void>{};
  if (track) {
    published = co_await participant->publish_track(*track, game_publish_options());
  } else {
    published = error(track.error());
  }
  if (!published) {
    // Closed rather than only released, so the participant has left when the page hears it.
    co_await close_room(room);
    co_return error("publish: " + published.error());
  }

  // The player is live; the outcome of the update does not matter.
  room::Attributes live;
  live.emplace("state", std::string(state_word(kStateLive)));
  (void)co_await participant->set_attributes(std::move(live));

  // The record is complete before anyone else sees it, and in the slot before any thread
  // starts, so that a stop finds every thread. The session's threads and its listener belong to
  // `workers`, which the slot holds with it.
  auto shared = std::make_shared<CaptureShared>(std::make_shared<RoomFrameSink>(*source),
                                                client_area_crop(*windows_, request.window));
  auto workers = std::make_shared<SessionWorkers>(shared);
  if (!store_if_current(generation, ActiveCapture{shared, room, workers})) {
    co_await close_room(room);
    co_return error(kErrStartOvertaken);
  }

  // From here a failing step undoes the session (undo_start): nothing of it runs on. A step that
  // finds the session stopped (a stop took it from the slot and ends it) starts nothing more.

  // The frame pump and the room-event listener run before the capture, so its first frame and
  // the room's first event find them.
  std::optional<std::string> failed;
  try {
    if (!workers->start_pump(clocks_.pump)) failed = kErrStartOvertaken;
  } catch (const std::system_error& e) {
    failed = std::string(kErrPlatformPrefix) + e.what();
  }
  if (!failed) {
    auto listening = workers->tasks().enter();
    if (!listening || !spawn(watch_room_events(app, events, shared), std::move(listening))) {
      failed = kErrStartOvertaken;
    }
  }
  events.reset();
  if (failed) {
    co_await undo_start(generation);
    co_return error(*failed);
  }

  // The window capture (blocks this worker until it has started or failed).
  auto capture = start_window_capture(make_source_, request.window, shared);
  if (!capture) {
    co_await undo_start(generation);
    co_return error(capture.error());
  }

  // The supervisor last: it watches a capture that is already running.
  SupervisorSession session;
  session.app = app;
  session.path = std::move(request.path);
  session.window = request.window;
  session.capture.emplace(std::move(*capture));
  session.shared = shared;
  session.participant = participant;
  session.windows = windows_;
  session.make_source = make_source_;
  session.clock = clocks_.supervisor;
  session.publish_state = [weak = weak_from_this()](
                              std::string word, std::shared_ptr<room::LocalParticipant> handle) {
    if (auto commands = weak.lock()) {
      (void)commands->spawn(publish_state_attribute(std::move(handle), std::move(word)));
    }
  };
  try {
    // Refused when a stop came meanwhile: the capture goes with the session handed in.
    if (!workers->start_supervisor(std::move(session))) failed = kErrStartOvertaken;
  } catch (const std::system_error& e) {
    // The capture it held went with the failed thread object.
    failed = std::string(kErrPlatformPrefix) + e.what();
  }
  if (failed) {
    co_await undo_start(generation);
    co_return error(*failed);
  }

  // A room that ended the session while it started (the server removed the player, say) has
  // reported "ended" before this answer, where the page does not take it: the start answers
  // that end instead. A later end reaches the page as "ended", which it keeps for the answer.
  std::optional<std::string> ended;
  {
    std::lock_guard lock(shared->report_mutex);
    ended = shared->ended_reason;
  }
  if (ended) {
    co_await undo_start(generation);
    co_return error(std::string(kErrStartEnded) + *ended);
  }

  co_return Result<void>{};
}
#pragma GCC diagnostic pop

}  // namespace kuv::capture
