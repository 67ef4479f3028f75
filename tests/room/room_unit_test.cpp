// The room client's own rules, without a server or the library: frame checks, reason names,
// the event queue.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "room/async_queue.h"
#include "room/frames.h"
#include "room/room.h"
#include "room/run.h"

namespace kuv::room {
namespace {

using test::make_frame;
using test::Planes;

int round_value() {
  return 42;
}

TEST(CheckFrame, AcceptsExactPlanesOfEitherFormatAndOddSizes) {
  for (auto format : {PixelFormat::NV12, PixelFormat::I420}) {
    for (auto [w, h, pad] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
             {1920, 1080, 0}, {641, 361, 0}, {1, 1, 0}, {1280, 720, 64}}) {
      Planes mem;
      auto f = make_frame(format, w, h, mem, pad);
      EXPECT_TRUE(check_frame(f).ok()) << w << "x" << h << " pad " << pad;
    }
  }
}

TEST(CheckFrame, RejectsWhatWouldAbortTheLibrary) {
  struct Case {
    const char* what;
    PixelFormat format;
    void (*breaks)(VideoFrame&);
    const char* text;
  };
  const Case cases[] = {
      {"Y one byte short", PixelFormat::NV12, [](VideoFrame& f) { f.planes[0].size -= 1; },
       "frame: Y plane holds 2073599 bytes, expected 2073600"},
      {"UV one byte long", PixelFormat::NV12, [](VideoFrame& f) { f.planes[1].size += 1; },
       "frame: UV plane holds"},
      {"Y stride below width", PixelFormat::NV12, [](VideoFrame& f) { f.planes[0].stride = 1919; },
       "frame: Y plane stride 1919 is below 1920"},
      {"NV12 without UV", PixelFormat::NV12, [](VideoFrame& f) { f.planes[1].data = nullptr; },
       "frame: UV plane is missing"},
      {"I420 without V", PixelFormat::I420, [](VideoFrame& f) { f.planes[2] = {}; },
       "frame: V plane is missing"},
      {"I420 U stride too small", PixelFormat::I420,
       [](VideoFrame& f) { f.planes[1].stride = 959; }, "frame: U plane stride 959 is below 960"},
      {"empty picture", PixelFormat::I420, [](VideoFrame& f) { f.height = 0; },
       "frame: empty picture"},
      {"size past 32 bits", PixelFormat::NV12,
       [](VideoFrame& f) {
         f.planes[0].stride = 4'000'000'000u;
         f.planes[0].size = std::size_t{4'000'000'000u} * 1080;
       },
       "frame: Y plane is too large"},
  };
  for (const auto& c : cases) {
    Planes mem;
    auto f = make_frame(c.format, 1920, 1080, mem);
    c.breaks(f);
    auto r = check_frame(f);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << c.what << ": " << r.error();
  }
}

TEST(DisconnectReasonName, NamesEveryProtocolValue) {
  const char* expected[] = {"UnknownReason",  "ClientInitiated",    "DuplicateIdentity",
                            "ServerShutdown", "ParticipantRemoved", "RoomDeleted",
                            "StateMismatch",  "JoinFailure",        "Migration",
                            "SignalClose",    "RoomClosed",         "UserUnavailable",
                            "UserRejected",   "SipTrunkFailure",    "ConnectionTimeout",
                            "MediaFailure",   "AgentError"};
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(disconnect_reason_name(i), expected[i]) << i;
  EXPECT_EQ(disconnect_reason_name(17), "UnknownReason");
  EXPECT_EQ(disconnect_reason_name(-1), "UnknownReason");
}

TEST(AsyncQueue, DeliversEverythingPushedFromManyThreadsInOrderPerThreadThenEnds) {
  kuv::Runtime runtime;
  AsyncQueue<int> queue;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.push(t * kEach + i);
    });
  }
  auto reader = [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await queue.pop()) got.push_back(*v);
    co_return got;
  };
  std::thread closer([&] {
    for (auto& p : pushers) p.join();
    queue.close();
    queue.push(-1);  // after close: dropped
  });
  auto got = test::run(runtime, reader());
  closer.join();
  ASSERT_EQ(got.size(), std::size_t{kThreads * kEach});
  std::vector<int> last(kThreads, -1);
  for (int v : got) {
    EXPECT_GT(v, last[v / kEach]);  // each pusher's values come in its order
    last[v / kEach] = v;
  }
}

TEST(AsyncQueue, AWaiterResumesOnItsOwnExecutorNotThePushingThread) {
  kuv::Runtime runtime;
  AsyncQueue<int> queue;
  std::atomic<std::thread::id> resumed_on{};
  auto reader = [&]() -> asio::awaitable<int> {
    auto v = co_await queue.pop();
    resumed_on = std::this_thread::get_id();
    co_return v.value_or(-1);
  };
  auto future = asio::co_spawn(runtime.executor(), reader(), asio::use_future);
  std::thread pusher([&] {
    // Wait until the reader is parked, then push from this foreign thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.push(7);
  });
  EXPECT_EQ(future.get(), 7);
  pusher.join();
  EXPECT_NE(resumed_on.load(), pusher.get_id());
}

// The library's callback thread pushes; the task resumes, and its runtime ends at once. The
// pushing thread must be done with the runtime once the completion is posted (a tracked
// reference it still held would be released on a destroyed io_context: ASan shows it).
TEST(AsyncQueue, ARuntimeMayEndAsSoonAsThePushedWaiterHasResumed) {
  for (int round = 0; round < 1000; ++round) {
    auto queue = std::make_shared<AsyncQueue<int>>();
    std::thread pusher;
    {
      kuv::Runtime runtime(1, 1);
      std::atomic<bool> parked{false};
      auto reader = [&]() -> asio::awaitable<int> {
        parked = true;
        auto v = co_await queue->pop();
        co_return v.value_or(-1);
      };
      auto future = asio::co_spawn(runtime.executor(), reader(), asio::use_future);
      while (!parked) std::this_thread::yield();
      pusher = std::thread([queue] { queue->push(round_value()); });
      EXPECT_EQ(future.get(), round_value());
    }  // the runtime goes while the pusher may still be inside push()
    pusher.join();
  }
}

}  // namespace
}  // namespace kuv::room
