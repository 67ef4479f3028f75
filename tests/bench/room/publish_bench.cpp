// A bare publish through the room client: synthetic 1920×1080 NV12 frames at 30 a second into a
// screen-share track "game" for a while, then the process's CPU time and resident memory over
// that time as JSON. The baseline against which the capture pipeline's own cost shows.
//
//   room_publish_bench <seconds> <room>     (LIVEKIT_URL, LIVEKIT_API_KEY/SECRET from the env)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "room/livekit_client.h"
#include "room/run.h"
#include "room/token.h"

using namespace std::chrono;
using namespace kuv::room;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const std::string room = argc > 2 ? argv[2] : "bench";
  const char* url = std::getenv("LIVEKIT_URL");
  if (!url) {
    std::fprintf(stderr, "LIVEKIT_URL is not set\n");
    return 2;
  }
  kuv::Runtime runtime;
  auto client = make_livekit_room_client();
  auto joined = test::run(
      runtime, client->connect(url, test::mint_token({.room = room, .identity = "bench"})));
  if (!joined) {
    std::fprintf(stderr, "connect: %s\n", joined.error().c_str());
    return 1;
  }
  auto source = client->create_video_source(1920, 1080, true);
  auto track = client->create_video_track("game", *source);
  auto published = test::run(
      runtime, joined->room->local_participant()->publish_track(
                   *track, {6'000'000, 30.0, VideoCodec::H264, true, TrackSource::ScreenShare}));
  if (!published) {
    std::fprintf(stderr, "publish: %s\n", published.error().c_str());
    return 1;
  }

  // A second of distinct pictures, cycled: a moving gradient, so the encoder has work to do.
  constexpr std::uint32_t W = 1920, H = 1080;
  std::vector<std::vector<std::uint8_t>> ys(30, std::vector<std::uint8_t>(W * H));
  std::vector<std::uint8_t> uv(W * H / 2, 128);
  for (std::size_t n = 0; n < ys.size(); ++n) {
    for (std::uint32_t r = 0; r < H; ++r) {
      for (std::uint32_t c = 0; c < W; ++c) ys[n][r * W + c] = std::uint8_t(r + c / 4 + n * 8);
    }
  }

  const double cpu0 = cpu_seconds();
  const auto t0 = steady_clock::now();
  auto next = t0;
  long pushed = 0, refused = 0;
  while (steady_clock::now() - t0 < duration<double>(seconds)) {
    VideoFrame f;
    f.width = W;
    f.height = H;
    const auto& y = ys[std::size_t(pushed) % ys.size()];
    f.planes[0] = {y.data(), W, y.size()};
    f.planes[1] = {uv.data(), W, uv.size()};
    f.timestamp_us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    if (source->get()->capture_frame(f)) {
      ++pushed;
    } else {
      ++refused;
    }
    next += microseconds(33333);
    std::this_thread::sleep_until(next);
  }
  const double wall = duration<double>(steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const long rss = rss_kib();
  (void)test::run(runtime, joined->room->close());
  std::printf(
      "{\"seconds\": %.1f, \"frames_pushed\": %ld, \"refused\": %ld, \"cpu_seconds\": %.2f, "
      "\"cpu_percent_of_one_core\": %.1f, \"rss_mib\": %.1f, \"peak_rss_mib\": %.1f}\n",
      wall, pushed, refused, cpu, 100.0 * cpu / wall, rss / 1024.0, peak_rss_kib() / 1024.0);
  return 0;
}
