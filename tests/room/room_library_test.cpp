// The program starts without the LiveKit library; the page's call then learns why.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "room/livekit_client.h"
#include "room/run.h"

namespace kuv::room {
namespace {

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

}  // namespace
}  // namespace kuv::room
