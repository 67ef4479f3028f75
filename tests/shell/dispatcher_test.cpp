#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct NullEmitter : kuv::EventEmitter {
  void emit(const std::string&, nlohmann::ordered_json) override {}
};

// What the bodies saw; the bodies run on the main thread or on workers, hence the lock.
struct Seen {
  std::mutex m;
  std::vector<std::string> calls;
  json last;
  void add(const std::string& what, json args) {
    std::lock_guard lock(m);
    calls.push_back(what);
    last = std::move(args);
  }
};

struct Answer {
  bool ok = false;
  json value;
  std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app_(std::make_shared<NullEmitter>()), dispatcher_(bodies(), runtime_, app_) {}

  kuv::CommandBodies bodies() {
    kuv::CommandBodies b;
    b.list_game_windows = [this](const std::vector<kuv::capture::KnownGame>& known) {
      json list = json::array();
      for (auto& k : known) list.push_back({k.pattern, k.name});
      seen_.add("list", list);
      return json::array({{{"hwnd", 7}, {"title", "Game"}}});
    };
    b.set_capture_paused = [this](bool paused) { seen_.add("pause", paused); };
    b.capture_start = [this](std::shared_ptr<kuv::EventEmitter> app,
                             kuv::capture::StartRequest r) -> asio::awaitable<kuv::Result<void>> {
      seen_.add("start", {r.window, r.path, r.url, r.token, app == app_});
      if (r.path == "fail") co_return kuv::error("connect: refused");
      co_return kuv::Result<void>{};
    };
    b.capture_stop = [this]() -> asio::awaitable<void> {
      seen_.add("stop", nullptr);
      co_return;
    };
    b.media_now_playing =
        [this](bool only_spotify,
               bool with_art) -> asio::awaitable<kuv::Result<nlohmann::ordered_json>> {
      seen_.add("media", {only_spotify, with_art});
      if (with_art && only_spotify) co_return kuv::error("media session unavailable");
      co_return nlohmann::ordered_json{{"title", "Song"}};
    };
    return b;
  }

  // Dispatches one call and waits for its answer (main-thread commands answer before returning).
  Answer call(std::string name, std::variant<json, std::string> args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    kuv::CommandCall c{
        std::move(name), std::move(args), [promise, answers](kuv::Result<json> r) {
          if (answers->fetch_add(1) > 0) ADD_FAILURE() << "answered twice";
          Answer a{r.ok(), r.ok() ? json(r.value()) : json(r.error()), std::this_thread::get_id()};
          promise->set_value(std::move(a));
        }};
    auto future = promise->get_future();
    EXPECT_TRUE(dispatcher_.dispatch_command(c)) << c.name;
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }

  kuv::Runtime runtime_{2, 1};
  std::shared_ptr<kuv::EventEmitter> app_;
  Seen seen_;
  kuv::Dispatcher dispatcher_;
};

struct Case {
  const char* command;
  const char* args;  // JSON text
  bool ok;
  const char* answer;  // the JSON answer, or the rejection text
  const char* body;    // which body ran, "" for none
};

const Case kCases[] = {
    // capture_pause
    {"capture_pause", R"({"paused":true})", true, "null", "pause"},
    {"capture_pause", R"({"paused":false,"extra":{"x":1},"Paused":1})", true, "null", "pause"},
    {"capture_pause", R"({"paused":"yes"})", false,
     "invalid args `paused` for command `capture_pause`: invalid type: string \"yes\", expected a "
     "boolean",
     ""},
    {"capture_pause", R"({})", false,
     "invalid args `paused` for command `capture_pause`: command capture_pause missing required "
     "key paused",
     ""},
    {"capture_pause", R"({"Paused":true})", false,
     "invalid args `paused` for command `capture_pause`: command capture_pause missing required "
     "key paused",
     ""},
    {"capture_pause", R"(null)", false,
     "invalid args `paused` for command `capture_pause`: command capture_pause missing required "
     "key paused",
     ""},
    {"capture_pause", R"({"paused":null})", false,
     "invalid args `paused` for command `capture_pause`: invalid type: null, expected a boolean",
     ""},
    {"capture_pause", R"({"paused":0})", false,
     "invalid args `paused` for command `capture_pause`: invalid type: integer `0`, expected a "
     "boolean",
     ""},
    {"capture_pause", R"({"paused":[true]})", false,
     "invalid args `paused` for command `capture_pause`: invalid type: array, expected a boolean",
     ""},
    // capture_list_games
    {"capture_list_games", R"({"known":[]})", true, R"([{"hwnd":7,"title":"Game"}])", "list"},
    {"capture_list_games", R"({"known":[["a.exe","A"],["b*","B"]],"more":null})", true,
     R"([{"hwnd":7,"title":"Game"}])", "list"},
    {"capture_list_games", R"({"known":[["a.exe"]]})", false,
     "invalid args `known` for command `capture_list_games`: invalid length 1, expected an array "
     "of two entries",
     ""},
    {"capture_list_games", R"({"known":[["a","b"],["a","b","c"]]})", false,
     "invalid args `known` for command `capture_list_games`: invalid length 3, expected an array "
     "of two entries",
     ""},
    {"capture_list_games", R"({"known":{}})", false,
     "invalid args `known` for command `capture_list_games`: invalid type: object, expected an "
     "array",
     ""},
    {"capture_list_games", R"({"known":["a.exe"]})", false,
     "invalid args `known` for command `capture_list_games`: invalid type: string \"a.exe\", "
     "expected an array of two entries",
     ""},
    {"capture_list_games", R"({"known":[["a.exe",2]]})", false,
     "invalid args `known` for command `capture_list_games`: invalid type: integer `2`, expected "
     "a string",
     ""},
    // capture_start: hwnd range, floats, table order of the arguments
    {"capture_start", R"({"hwnd":-1,"path":"p","url":"wss://u","token":"t"})", true, "null",
     "start"},
    {"capture_start", R"({"hwnd":9223372036854775807,"path":"p","url":"u","token":"t"})", true,
     "null", "start"},
    {"capture_start", R"({"hwnd":-9223372036854775808,"path":"p","url":"u","token":"t"})", true,
     "null", "start"},
    {"capture_start", R"({"hwnd":9223372036854775808,"path":"p","url":"u","token":"t"})", false,
     "invalid args `hwnd` for command `capture_start`: invalid value: integer "
     "`9223372036854775808`, expected a signed 64-bit integer",
     ""},
    {"capture_start", R"({"hwnd":1.5,"path":"p","url":"u","token":"t"})", false,
     "invalid args `hwnd` for command `capture_start`: invalid type: floating point `1.5`, "
     "expected a signed 64-bit integer",
     ""},
    {"capture_start", R"({"hwnd":2.0,"path":"p","url":"u","token":"t"})", false,
     "invalid args `hwnd` for command `capture_start`: invalid type: floating point `2.0`, "
     "expected a signed 64-bit integer",
     ""},
    {"capture_start", R"({"hwnd":1e3,"path":"p","url":"u","token":"t"})", false,
     "invalid args `hwnd` for command `capture_start`: invalid type: floating point `1000.0`, "
     "expected a signed 64-bit integer",
     ""},
    {"capture_start", R"({"hwnd":"5","path":"p"})", false,
     "invalid args `hwnd` for command `capture_start`: invalid type: string \"5\", expected a "
     "signed 64-bit integer",
     ""},
    {"capture_start", R"({"token":"t","path":"p","hwnd":1})", false,
     "invalid args `url` for command `capture_start`: command capture_start missing required key "
     "url",
     ""},
    {"capture_start", R"({"hwnd":1,"path":"p","url":"u","token":true})", false,
     "invalid args `token` for command `capture_start`: invalid type: boolean `true`, expected a "
     "string",
     ""},
    {"capture_start", R"({"hwnd":1,"path":"fail","url":"u","token":"t"})", false,
     "connect: refused", "start"},
    // capture_stop takes no arguments
    {"capture_stop", R"({"anything":1})", true, "null", "stop"},
    {"capture_stop", R"(null)", true, "null", "stop"},
    // media_now_playing
    {"media_now_playing", R"({"onlySpotify":false,"withArt":true})", true, R"({"title":"Song"})",
     "media"},
    {"media_now_playing", R"({"withArt":true})", false,
     "invalid args `onlySpotify` for command `media_now_playing`: command media_now_playing "
     "missing required key onlySpotify",
     ""},
    {"media_now_playing", R"({"onlySpotify":true,"withArt":"no"})", false,
     "invalid args `withArt` for command `media_now_playing`: invalid type: string \"no\", "
     "expected a boolean",
     ""},
    {"media_now_playing", R"({"onlySpotify":true,"withArt":true})", false,
     "media session unavailable", "media"},
};

TEST_F(DispatcherTest, DecodesRunsAndAnswers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    {
      std::lock_guard lock(seen_.m);
      seen_.calls.clear();
    }
    Answer a = call(c.command, json::parse(c.args));
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(a.value, json::parse(c.answer));
    } else {
      EXPECT_EQ(a.value, c.answer);
    }
    std::lock_guard lock(seen_.m);
    if (*c.body) {
      EXPECT_EQ(seen_.calls, std::vector<std::string>{c.body});
    } else {
      EXPECT_TRUE(seen_.calls.empty()) << "the body ran";
    }
  }
}

TEST_F(DispatcherTest, HandsDecodedArgumentsToTheBodies) {
  call("capture_list_games", json::parse(R"({"known":[["a.exe","A"],["b*","B"]]})"));
  EXPECT_EQ(seen_.last, json::parse(R"([["a.exe","A"],["b*","B"]])"));
  call("capture_pause", json{{"paused", true}});
  EXPECT_EQ(seen_.last, true);
  call("capture_start",
       json{{"url", "wss://lk"}, {"hwnd", -1}, {"token", "tk"}, {"path", "C:\\g"}});
  EXPECT_EQ(seen_.last, json::parse(R"([-1,"C:\\g","wss://lk","tk",true])"));
  call("media_now_playing", json{{"withArt", false}, {"onlySpotify", true}});
  EXPECT_EQ(seen_.last, json::parse("[true,false]"));
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForCommandsWithArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"capture_pause", "paused"},
      {"capture_list_games", "known"},
      {"capture_start", "hwnd"},
      {"media_now_playing", "onlySpotify"},
  };
  for (auto [command, key] : cases) {
    Answer a = call(command, std::string("\x01\x02raw"));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "invalid args `" + std::string(key) + "` for command `" + command +
                           "`: command " + command + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
  }
  EXPECT_TRUE(call("capture_stop", std::string("raw")).ok);
  std::lock_guard lock(seen_.m);
  EXPECT_EQ(seen_.calls, std::vector<std::string>{"stop"});
}

TEST_F(DispatcherTest, MainThreadCommandsAnswerAtOnceTasksFromWorkers) {
  const auto me = std::this_thread::get_id();
  EXPECT_EQ(call("capture_pause", json{{"paused", true}}).thread, me);
  EXPECT_EQ(call("capture_list_games", json{{"known", json::array()}}).thread, me);
  EXPECT_NE(call("capture_stop", json::object()).thread, me);
  EXPECT_NE(call("media_now_playing", json{{"onlySpotify", false}, {"withArt", false}}).thread, me);
  EXPECT_NE(
      call("capture_start", json{{"hwnd", 1}, {"path", "p"}, {"url", "u"}, {"token", "t"}}).thread,
      me);
}

TEST_F(DispatcherTest, UnknownNamesAreNotTaken) {
  const std::string names[] = {"Capture_pause",       "CAPTURE_STOP",
                               "capture_pause ",      "capture_paus",
                               "capture_stopx",       "",
                               "plugin:window|close", std::string("media_now_playing\0x", 19)};
  for (const std::string& name : names) {
    int answered = 0;
    kuv::CommandCall c{name, json{{"paused", true}}, [&](kuv::Result<json>) { ++answered; }};
    EXPECT_FALSE(dispatcher_.dispatch_command(c)) << name;
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(std::get<json>(c.args), json({{"paused", true}}));
    EXPECT_TRUE(c.respond);
    EXPECT_EQ(answered, 0);
  }
  EXPECT_EQ(kuv::command_not_found("capture_Stop"), "Command capture_Stop not found");
  std::lock_guard lock(seen_.m);
  EXPECT_TRUE(seen_.calls.empty());
}

TEST(Dispatcher, CommandsWithoutABodyAreNotRegistered) {
  kuv::Runtime runtime(1, 1);
  kuv::CommandBodies only_pause;
  only_pause.set_capture_paused = [](bool) {};
  kuv::Dispatcher d(only_pause, runtime, std::make_shared<NullEmitter>());
  for (const char* name :
       {"capture_list_games", "capture_start", "capture_stop", "media_now_playing"}) {
    kuv::CommandCall c{name, json::object(), [](kuv::Result<json>) { ADD_FAILURE(); }};
    EXPECT_FALSE(d.dispatch_command(c)) << name;
  }
  bool answered = false;
  kuv::CommandCall c{"capture_pause", json{{"paused", false}},
                     [&](kuv::Result<json> r) { answered = r.ok(); }};
  EXPECT_TRUE(d.dispatch_command(c));
  EXPECT_TRUE(answered);
}

TEST(Dispatcher, ABodyThatThrowsStillAnswersOnce) {
  kuv::Runtime runtime(1, 1);
  kuv::CommandBodies b;
  b.set_capture_paused = [](bool) { throw std::runtime_error("boom"); };
  b.capture_stop = []() -> asio::awaitable<void> {
    throw std::runtime_error("gone");
    co_return;
  };
  kuv::Dispatcher d(b, runtime, std::make_shared<NullEmitter>());

  std::vector<std::string> texts;
  kuv::CommandCall pause{"capture_pause", json{{"paused", true}},
                         [&](kuv::Result<json> r) { texts.push_back(r.error()); }};
  EXPECT_TRUE(d.dispatch_command(pause));
  EXPECT_EQ(texts, std::vector<std::string>{"command capture_pause failed: boom"});

  std::promise<std::string> stopped;
  kuv::CommandCall stop{"capture_stop", json::object(),
                        [&](kuv::Result<json> r) { stopped.set_value(r.error()); }};
  EXPECT_TRUE(d.dispatch_command(stop));
  auto f = stopped.get_future();
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(f.get(), "command capture_stop failed: gone");
}

TEST_F(DispatcherTest, ConcurrentTaskCallsEachGetTheirOwnAnswer) {
  constexpr int kCalls = 64;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    kuv::CommandCall c{
        "capture_start",
        json{{"hwnd", i}, {"path", i % 2 ? "fail" : "ok"}, {"url", "u"}, {"token", "t"}},
        [p](kuv::Result<json> r) {
          p->set_value({r.ok(), r.ok() ? r.value() : json(r.error()), {}});
        }};
    ASSERT_TRUE(dispatcher_.dispatch_command(c));
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(answers[i].wait_for(60s), std::future_status::ready);
    Answer a = answers[i].get();
    EXPECT_EQ(a.ok, i % 2 == 0) << i;
  }
}

// Random and hostile argument objects: every call is answered once and nothing throws.
json random_value(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
  switch (kind(rng)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<int64_t>(rng()) - (1LL << 31);
    case 3:
      return std::numeric_limits<uint64_t>::max() - rng() % 3;
    case 4:
      return std::uniform_real_distribution<double>(-1e300, 1e300)(rng);
    case 5:
      return std::string(rng() % 5, static_cast<char>('a' + rng() % 26));
    case 6: {
      json a = json::array();
      for (unsigned i = rng() % 4; i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      for (unsigned i = rng() % 4; i > 0; --i)
        o[std::string(1, static_cast<char>('a' + rng() % 26))] = random_value(rng, depth + 1);
      return o;
    }
  }
}

json nested(int depth) {
  json deep = json::array({"a", "b"});
  for (int i = 0; i < depth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  return deep;
}

TEST_F(DispatcherTest, DeepNestingIsRejectedWithoutRecursing) {
  json args = json::object();
  args["known"] = json::array();
  args["known"].push_back(nested(200000));
  Answer a = call("capture_list_games", std::move(args));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `known` for command `capture_list_games`: invalid length 1, expected "
            "an array of two entries");
  args = json::object();
  args["paused"] = nested(200000);
  EXPECT_FALSE(call("capture_pause", std::move(args)).ok);
}

TEST_F(DispatcherTest, NeverThrowsOnAnyJson) {
  const char* commands[] = {"capture_list_games", "capture_pause", "capture_start",
                            "media_now_playing"};
  const char* keys[] = {"known", "paused", "hwnd",        "path",
                        "url",   "token",  "onlySpotify", "withArt"};
  std::vector<json> hostile;
  hostile.push_back(nested(500));  // copied below, and copying a json recurses
  hostile.push_back(json::parse("123456789012345678901234567890"));
  hostile.push_back(json::parse("-123456789012345678901234567890"));
  hostile.push_back(json::parse("1e308"));
  hostile.push_back(std::numeric_limits<double>::infinity());
  hostile.push_back(std::numeric_limits<double>::quiet_NaN());
  hostile.push_back(std::string("\xff\xfe broken utf-8"));
  hostile.push_back(json::binary({1, 2, 3}));
  hostile.push_back(std::string(1 << 20, 'x'));

  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    for (const char* command : commands) {
      json args = json::object();
      for (const char* key : keys) {
        if (rng() % 4 == 0) continue;
        args[key] = rng() % 5 == 0 ? hostile[rng() % hostile.size()] : random_value(rng, 0);
      }
      if (rng() % 10 == 0) args = random_value(rng, 0);
      Answer a;
      EXPECT_NO_THROW(a = call(command, args))
          << args.dump(-1, ' ', false, json::error_handler_t::replace);
      if (!a.ok) {
        EXPECT_TRUE(a.value.is_string());
      }
    }
  }
}

}  // namespace
