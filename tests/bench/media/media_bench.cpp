// media_now_playing against three mpv players on a private bus, beside `playerctl metadata`
// for the same information, and the album-art transcode of a 640x640 cover.
// Run with tests/bench/media/run (it starts the bus).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "media/fake_media.h"
#include "media/linux/media_linux.h"
#include "media/now_playing.h"

// The process environment. It is passed to posix_spawnp so children inherit
// DBUS_SESSION_BUS_ADDRESS and the bus it names.
extern char** environ;

namespace fs = std::filesystem;
using namespace kuv;
using namespace kuv::media;

namespace {

fs::path g_dir;
// Process ids of the mpv players. main sends each one SIGTERM and reaps it at the end.
std::vector<pid_t> g_players;

// Starts args[0], searched on PATH, and returns its pid, or -1 if the spawn fails. With quiet set,
// only stdout goes to /dev/null; stderr stays attached.
pid_t spawn(std::vector<std::string> args, bool quiet) {
  std::vector<char*> argv;
  // data() gives writable char pointers into the strings, which args keeps alive until the spawn
  // has been made.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes. A file that cannot be opened yields an empty Bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Member order matters: runtime and platform are built before command, because command is made
// from both.
struct Command {
  Runtime runtime{2, 2};
  std::unique_ptr<MediaPlatform> platform = make_linux_media_platform();
  NowPlayingCommand command = make_media_now_playing(runtime, *platform);
};

void BM_MediaNowPlaying(benchmark::State& state) {
  Command c;
  // Argument 0 or 1 chooses whether the call also asks for album art; ArgName labels it withArt in
  // the output.
  const bool with_art = state.range(0) != 0;
  for (auto _ : state) {
    auto r = testing::call_command(c.runtime, c.command, false, with_art);
    // An error or a null record ends the benchmark with an error rather than timing an empty
    // answer.
    if (!r || r->is_null()) {
      state.SkipWithError("no record");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
// UseRealTime because the call waits on D-Bus replies from other processes, and CPU time would not
// count that wait.
BENCHMARK(BM_MediaNowPlaying)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("withArt")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlayerctlMetadata(benchmark::State& state) {
  for (auto _ : state) {
    // quiet sends playerctl's printed metadata to /dev/null, so terminal output does not weigh on
    // the timing.
    const pid_t pid = spawn({"playerctl", "metadata", "--format",
                             "{{playerName}}|{{title}}|{{artist}}|{{album}}|{{status}}|"
                             "{{mpris:length}}|{{position}}"},
                            true);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("playerctl failed");
      break;
    }
  }
}
BENCHMARK(BM_PlayerctlMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranscodeArt640(benchmark::State& state) {
  // The cover is read once, outside the loop, so only decoding and re-encoding are timed.
  const Bytes cover = read_all(g_dir / "cover.jpg");
  auto codec = make_pixbuf_codec();
  for (auto _ : state) {
    auto jpeg = transcode_art_to_jpeg(cover, *codec);
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_TranscodeArt640)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::cerr << "DBUS_SESSION_BUS_ADDRESS is not set: run tests/bench/media/run\n";
    return 2;
  }
  g_dir = fs::temp_directory_path() / ("kuv-media-bench-" + std::to_string(getpid()));
  fs::create_directories(g_dir);
  // Writes into g_dir a 640x640 test picture and a 300-second sine tone in FLAC, tagged with
  // title, artist and album.
  const std::string make =
      "cd '" + g_dir.string() +
      "' && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x640 -frames:v 1 cover.jpg && "
      "ffmpeg -loglevel error -y -f lavfi -i sine=duration=300 -metadata title=Bench "
      "-metadata artist=Artist -metadata album=Album -c:a flac song.flac";
  if (std::system(make.c_str()) != 0) return 2;
  for (int i = 0; i < 3; ++i) {
    // Each mpv loads the MPRIS plugin, plays with null audio and video output, and loops the file
    // forever, so all three stay on the bus as players.
    g_players.push_back(spawn(
        {"mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--ao=null", "--vo=null",
         "--idle=yes", "--loop-file=inf", "--really-quiet", (g_dir / "song.flac").string()},
        false));
  }
  // Wait until all three players are on the bus.
  Command probe;
  // Up to 400 tries 50 ms apart, about 20 s. If three sessions never appear, the benchmarks still
  // run.
  for (int i = 0; i < 400; ++i) {
    auto manager = probe.platform->request_manager();
    if (manager) {
      auto sessions = (*manager)->sessions();
      if (sessions && sessions->size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (pid_t p : g_players) {
    // SIGTERM followed by waitpid, so each player has exited before the directory holding its file
    // is removed.
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  fs::remove_all(g_dir);
  return 0;
}
