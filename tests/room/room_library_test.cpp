// Loading the LiveKit library: a missing one is named on the page's call; the real one takes
// frames without a server and refuses malformed ones.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "room/frames.h"
#include "room/livekit_client.h"
#include "room/run.h"

namespace kuv::room {
namespace {

using test::make_frame;
using test::Planes;

// These two run before anything in this process loads the library.
TEST(LiveKitLibrary, MissingLibraryIsNamedOnEveryOperation) {
  kuv::Runtime runtime;
  auto client = make_livekit_room_client({"/nonexistent/a/liblivekit_ffi.so", "/nonexistent/b.so"});
  auto connected = test::run(runtime, client->connect("ws://127.0.0.1:1", "token"));
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(),
            "LiveKit library not found: /nonexistent/a/liblivekit_ffi.so, /nonexistent/b.so");
  auto source = client->create_video_source(1920, 1080, true);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error(), connected.error());
}

TEST(LiveKitLibrary, AFileThatIsNoLibraryIsRefused) {
  const std::string path = ::testing::TempDir() + "/liblivekit_ffi.so";
  std::ofstream(path) << "not a shared object";
  kuv::Runtime runtime;
  auto client = make_livekit_room_client({path});
  auto connected = test::run(runtime, client->connect("ws://127.0.0.1:1", "token"));
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().rfind("LiveKit library cannot be loaded: ", 0), 0u)
      << connected.error();
  std::remove(path.c_str());
}

// The real library, no server: sources take well-formed frames of either format and any size,
// and a malformed one is answered with an error instead of taking the process down.
TEST(LiveKitVideoSource, TakesFramesAndRefusesMalformedOnes) {
  auto client = make_livekit_room_client();
  auto source = client->create_video_source(1920, 1080, true);
  ASSERT_TRUE(source.ok()) << source.error();
  auto track = client->create_video_track("game", *source);
  ASSERT_TRUE(track.ok()) << track.error();
  EXPECT_EQ((*track)->name(), "game");

  for (auto format : {PixelFormat::NV12, PixelFormat::I420}) {
    for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1920, 1080}, {640, 360}, {1917, 803}}) {
      Planes mem;
      auto f = make_frame(format, w, h, mem, 32);
      f.timestamp_us = 1'000'000;
      auto r = (*source)->capture_frame(f);
      EXPECT_TRUE(r.ok()) << w << "x" << h << ": " << r.error();
    }
  }
  Planes mem;
  auto bad = make_frame(PixelFormat::NV12, 1920, 1080, mem);
  bad.planes[1].size -= 1;
  auto r = (*source)->capture_frame(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("frame: UV plane", 0), 0u) << r.error();
}

}  // namespace
}  // namespace kuv::room
