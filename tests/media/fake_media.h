/*
 * FakePlatform hands the logic a new FakeManager on every request_manager call, copying the
 * platform's current session list and current-session slot, so a test edits those slots before the
 * call it wants to affect. Sessions are shared pointers, so a test keeps its own handle and can
 * read the counters after the logic has used them. The codec parses the "IMG WxH" text on decode
 * and writes "JPEG WxH" on encode, which lets a test read the scaled size straight from the
 * output. call_command bridges the coroutine command to a blocking test by spawning it on the
 * runtime and waiting on a promise.
 */
#pragma once

// An in-memory media platform: sessions whose every read can be set to a value or an error,
// with counters of what the logic read, and an image codec over a tiny text format
// ("IMG <w>x<h>") whose JPEG output names the size it was encoded at.

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "media/now_playing.h"
#include "media/platform.h"

namespace kuv::media::testing {

// Each slot holds either the value a read returns or the error it fails with; assigning either
// kind switches that read's outcome.
template <class T>
using Slot = Result<T>;

struct FakeSession final : MediaSession {
  Slot<std::string> id = std::string("app");
  Slot<PlaybackStatus> status = PlaybackStatus::playing;
  Slot<MediaProperties> props = MediaProperties{"Title", "Artist", "Album"};
  Slot<Timeline> times = Timeline{};
  Slot<std::optional<Bytes>> thumb = std::optional<Bytes>{};

  // Only the status, timeline and thumbnail reads are counted; the app id and property reads are
  // not.
  int status_reads = 0;
  int timeline_reads = 0;
  int thumbnail_reads = 0;

  Result<std::string> app_id() override { return id; }
  Result<PlaybackStatus> playback_status() override {
    ++status_reads;
    return status;
  }
  Result<MediaProperties> media_properties() override { return props; }
  Result<Timeline> timeline() override {
    ++timeline_reads;
    return times;
  }
  Result<std::optional<Bytes>> thumbnail() override {
    ++thumbnail_reads;
    return thumb;
  }
};

// The artist and album are fixed, and the timeline and thumbnail keep their defaults: an empty
// Timeline and no thumbnail.
inline std::shared_ptr<FakeSession> session(std::string id, PlaybackStatus status,
                                            std::string title = "Title") {
  auto s = std::make_shared<FakeSession>();
  s->id = std::move(id);
  s->status = status;
  s->props = MediaProperties{std::move(title), "Artist", "Album"};
  return s;
}

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes fake_image(std::uint32_t w, std::uint32_t h) {
  return bytes_of("IMG " + std::to_string(w) + "x" + std::to_string(h));
}

struct FakeImage final : DecodedImage {
  std::uint32_t w, h;
  FakeImage(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_) {}
  std::uint32_t width() const override { return w; }
  std::uint32_t height() const override { return h; }
};

struct FakeCodec final : ImageCodec {
  // Atomic, so the count can be read from another thread while decodes run on the runtime.
  std::atomic<int> decodes{0};

  Result<std::unique_ptr<DecodedImage>> decode(std::span<const std::uint8_t> bytes) override {
    ++decodes;
    const std::string text(bytes.begin(), bytes.end());
    unsigned w = 0, h = 0;
    // Anything not starting with "IMG" and two unsigned numbers fails with "not an image". A
    // failed decode is still counted in decodes.
    if (std::sscanf(text.c_str(), "IMG %ux%u", &w, &h) != 2) return kuv::error("not an image");
    return std::unique_ptr<DecodedImage>(std::make_unique<FakeImage>(w, h));
  }
  Result<Bytes> encode_jpeg(const DecodedImage& image, std::optional<ScaledSize> size) override {
    // With a target size the output names that size, otherwise the decoded one. For example,
    // decoding "IMG 640x640" and encoding at 300x300 gives "JPEG 300x300".
    const auto w = size ? size->width : image.width();
    const auto h = size ? size->height : image.height();
    return bytes_of("JPEG " + std::to_string(w) + "x" + std::to_string(h));
  }
};

struct FakeManager final : SessionManager {
  Slot<std::vector<SessionPtr>> list;
  Slot<SessionPtr> current;
  FakeManager(Slot<std::vector<SessionPtr>> l, Slot<SessionPtr> c)
      : list(std::move(l)), current(std::move(c)) {}
  Result<std::vector<SessionPtr>> sessions() override { return list; }
  Result<SessionPtr> current_session() override { return current; }
};

struct FakePlatform final : MediaPlatform {
  Slot<std::vector<SessionPtr>> sessions = std::vector<SessionPtr>{};
  // By default there is no current session, so the current-session read fails unless a test sets
  // one.
  Slot<SessionPtr> current = kuv::error("no current session");
  // When this holds an error, request_manager fails with that error's message.
  Result<void> manager_result;
  FakeCodec codec;
  // A fixed time point keeps anything computed from now() reproducible.
  std::chrono::system_clock::time_point clock =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

  bool throw_on_request = false;

  Result<std::unique_ptr<SessionManager>> request_manager() override {
    // Lets a test make the request throw instead of returning an error.
    if (throw_on_request) throw std::runtime_error("platform exploded");
    if (!manager_result) return kuv::error(manager_result.error());
    return std::unique_ptr<SessionManager>(std::make_unique<FakeManager>(sessions, current));
  }
  ImageCodec& images() override { return codec; }
  std::chrono::system_clock::time_point now() override { return clock; }

  // `clock` in 100-ns ticks since 1601.
  std::int64_t now_ticks() const {
    // Nanoseconds since the Unix epoch divided by 100, plus the 100-ns tick count from 1601 to
    // 1970. For the default 1'700'000'000 s this gives 17'000'000'000'000'000 +
    // 116'444'736'000'000'000 = 133'444'736'000'000'000.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.time_since_epoch()).count() /
               100 +
           116'444'736'000'000'000;
  }
};

inline asio::awaitable<void> answer_into(NowPlayingCommand& command, bool only_spotify,
                                         bool with_art,
                                         std::promise<Result<nlohmann::ordered_json>>& done) {
  // The promise is filled inside the coroutine once the awaited command has finished on the
  // runtime.
  done.set_value(co_await command(only_spotify, with_art));
}

// Runs the command as the dispatcher would, as a task on the runtime, and waits for its answer.
inline Result<nlohmann::ordered_json> call_command(Runtime& runtime, NowPlayingCommand& command,
                                                   bool only_spotify, bool with_art) {
  std::promise<Result<nlohmann::ordered_json>> done;
  auto answer = done.get_future();
  runtime.spawn(answer_into(command, only_spotify, with_art, done));
  // Blocks the test thread until the spawned task sets the promise. The command, the flags and the
  // promise are passed by reference and stay alive because this frame outlives the wait.
  return answer.get();
}

}  // namespace kuv::media::testing
