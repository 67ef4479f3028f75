// Publishes the track "game" the way a capture session does: synthetic BGRA frames through the
// frame handler (crop, NV12) and the frame pump into the room client's video source. Joins
// KUV_LIVEKIT_URL with KUV_LIVEKIT_TOKEN, prints "published" and runs until a line (or the end)
// arrives on standard input, then leaves the room. Exit 0 only when every step worked.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "capture/fake_capture.h"
#include "capture/room_sink.h"
#include "capture/stream.h"
#include "room/livekit_client.h"
#include "room/run.h"

using namespace kuv;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "room_publisher: %s\n", what.c_str());
  return 1;
}

// Frame n: a vertical gradient moving by 8 rows a frame.
void paint(capture::testing::SyntheticFrame& frame, std::uint32_t n) {
  for (std::uint32_t y = 0; y < frame.height(); ++y) {
    const auto v = static_cast<std::uint8_t>((y + 8 * n) & 0xff);
    for (std::uint32_t x = 0; x < frame.width(); ++x) frame.set_bgra(x, y, v, v, v);
  }
}

}  // namespace

int main() {
  const char* url = std::getenv("KUV_LIVEKIT_URL");
  const char* token = std::getenv("KUV_LIVEKIT_TOKEN");
  if (!url || !token) return fail("KUV_LIVEKIT_URL and KUV_LIVEKIT_TOKEN must be set");
  constexpr std::uint32_t kWidth = 1280, kHeight = 720;

  Runtime runtime;
  auto client = room::make_livekit_room_client();
  auto joined = room::test::run(runtime, client->connect(url, token));
  if (!joined) return fail("connect: " + joined.error());
  auto source = client->create_video_source(kWidth, kHeight, true);
  if (!source) return fail("video source: " + source.error());
  auto track = client->create_video_track("game", *source);
  if (!track) return fail("track: " + track.error());
  auto participant = joined->room->local_participant();
  const room::VideoPublishOptions options{6'000'000, 30.0, room::VideoCodec::H264, false,
                                          room::TrackSource::ScreenShare};
  auto published = room::test::run(runtime, participant->publish_track(*track, options));
  if (!published) return fail("publish: " + published.error());

  auto shared =
      std::make_shared<capture::CaptureShared>(std::make_shared<capture::RoomFrameSink>(*source));
  std::thread pump([shared] { capture::run_frame_pump(shared); });
  // Stands in for the capture thread: a window that redraws about 30 times a second.
  std::thread frames([shared] {
    capture::testing::SyntheticFrame frame(kWidth, kHeight);
    for (std::uint32_t n = 0; !shared->stop; ++n) {
      paint(frame, n);
      bool stop_request = false;
      if (!capture::handle_captured_frame(*shared, frame, stop_request)) return;
      shared->stop_bell.wait_until(std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(33));
    }
  });
  std::printf("published\n");
  std::fflush(stdout);

  std::string line;
  std::getline(std::cin, line);
  shared->raise_stop();
  frames.join();
  pump.join();
  auto closed = room::test::run(runtime, joined->room->close());
  if (!closed) return fail("close: " + closed.error());
  std::printf("closed\n");
  return 0;
}
