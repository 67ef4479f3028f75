/*
 * Drives PageHost through a recording PageBackend. The test plays the page by sending keyed JSON
 * calls to on_page_message. It then runs the queued main-loop closures and reads the answers out
 * of the scripts the host posted. Cases cover routing of plug-in and other commands, ACL and
 * origin refusals, a single answer from any thread, and state dropped when a document is replaced
 * or its process ends. They also cover the reload limit, event listeners, window and app commands,
 * malformed messages, and closures that outlive the host.
 */
#include "shell/page_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace kuv {
namespace {

using json = nlohmann::json;

constexpr const char* kOwnPage = "kuv://localhost/index.html";

// A web view that records what the host asks of it; posted closures wait in a queue until the
// test runs the "main loop".
class RecordingBackend final : public PageBackend {
 public:
  // One queue, reached through a shared_ptr by both the backend and every poster it hands out; mu
  // is needed because posts arrive from other threads.
  struct Queue {
    std::mutex mu;
    std::deque<std::function<void()>> fns;
  };

  void post_script(const std::string& script) override { scripts.push_back(script); }
  std::string document_url() const override { return url; }
  MainThreadPost main_thread_post() override {
    // Capturing the shared_ptr rather than this keeps the queue alive for as long as any poster
    // exists.
    return [q = queue_](std::function<void()> fn) {
      std::lock_guard lock(q->mu);
      q->fns.push_back(std::move(fn));
    };
  }
  bool has_window() const override { return window; }
  bool window_is_maximized() override { return maximized; }
  void minimize_window() override { calls.push_back("minimize"); }
  // Only the flag flips, so is_maximized sees the toggle, but nothing is added to calls.
  void toggle_maximize_window() override { maximized = !maximized; }
  void close_window() override { calls.push_back("close"); }
  void start_window_drag() override { calls.push_back("drag"); }

  // Takes one closure under the lock and runs it after the lock is released. A closure may
  // therefore post more without deadlocking, and those run in the same pass, which ends only when
  // the queue is empty.
  void run_posted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queue_->mu);
        if (queue_->fns.empty()) return;
        fn = std::move(queue_->fns.front());
        queue_->fns.pop_front();
      }
      fn();
    }
  }

  // The messages the scripts handed to the page, oldest first; the scripts are taken.
  std::vector<json> take_messages() {
    std::vector<json> out;
    for (const auto& s : scripts) {
      const auto open = s.find("})(");
      EXPECT_NE(open, std::string::npos) << s;
      // The message is everything after the first "})(" except the final two characters. A script
      // of another shape fails the EXPECT above, or the parse throws.
      out.push_back(json::parse(s.substr(open + 3, s.size() - open - 5)));
    }
    scripts.clear();
    return out;
  }

  // The own page's URL is the default, so calls are allowed until a test sets another origin;
  // setting window to false makes window commands fail.
  std::string url = kOwnPage;
  bool window = true;
  bool maximized = false;
  std::vector<std::string> scripts;
  std::vector<std::string> calls;

 private:
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() {
    // The version and identifier given here are what the app commands answer. The label main is
    // the window the ACL grants plug-in commands to.
    host.configure({"KUV Bot", "1.2.3", "app.kuvbot.desktop", own_origin_for("")});
    host.set_window_label("main");
  }

  // The page calls `cmd`; returns what it was answered once the loop has run.
  std::vector<json> call(std::uint64_t id, const std::string& cmd, json args = json::object()) {
    send(id, cmd, std::move(args));
    backend.run_posted();
    return backend.take_messages();
  }
  void send(std::uint64_t id, const std::string& cmd, json args = json::object()) {
    // Every call carries the host's transport key; a message without the right key is dropped
    // without an answer.
    host.on_page_message(
        json{{"key", host.transport_key()}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }
  // The shape of every answer: the call's id, whether it succeeded, and the value or the error
  // text.
  static json reply(std::uint64_t id, bool ok, json value) {
    return {{"id", id}, {"ok", ok}, {"value", std::move(value)}};
  }

  RecordingBackend backend;
  // Members are built in declaration order and destroyed in reverse. backend therefore exists
  // before host is built from it and is still there when host is destroyed.
  PageHost host{backend};
};

TEST_F(PageHostTest, RoutesPluginCommandsToTheirHandlerAndTheRestToTheCommandHandler) {
  std::vector<std::string> handled;
  // Names starting with plugin: go to the registry with the call's args, and the handler answers
  // through its respond callback.
  host.commands().add("plugin:deep-link|get_current", [&](const json& args, PluginRespond r) {
    handled.push_back("plugin " + args.dump());
    r(nlohmann::ordered_json("link"));
  });
  // Other names reach this handler. Returning false leaves the call unhandled, which is why
  // no_such_command below is answered as not found.
  host.set_command_handler([&](CommandCall& c) {
    if (c.name != "list_game_windows") return false;
    handled.push_back("command " + std::get<json>(c.args).dump());
    c.respond(nlohmann::ordered_json::array());
    return true;
  });

  EXPECT_EQ(call(1, "plugin:deep-link|get_current", {{"a", 1}}),
            std::vector<json>{reply(1, true, "link")});
  EXPECT_EQ(call(2, "list_game_windows", {{"known", json::array()}}),
            std::vector<json>{reply(2, true, json::array())});
  EXPECT_EQ(handled, (std::vector<std::string>{"plugin {\"a\":1}", "command {\"known\":[]}"}));

  // Allowed, but nobody registered them.
  EXPECT_EQ(call(3, "plugin:menu|new"),
            std::vector<json>{reply(3, false, "Command plugin:menu|new not found")});
  EXPECT_EQ(call(4, "no_such_command"),
            std::vector<json>{reply(4, false, "Command no_such_command not found")});
  // A handler that throws still answers.
  host.commands().add("plugin:app|name",
                      [](const json&, PluginRespond) { throw std::runtime_error("boom"); });
  // The exception's message becomes a failed answer instead of escaping on_page_message.
  EXPECT_EQ(call(5, "plugin:app|name"), std::vector<json>{reply(5, false, "command failed: boom")});
}

TEST_F(PageHostTest, RefusesWhatTheAclDoesNotGrantAndRunsNothing) {
  int runs = 0;
  host.commands().add("plugin:shell|execute", [&](const json&, PluginRespond r) {
    ++runs;
    r(nlohmann::ordered_json(nullptr));
  });
  host.set_command_handler([&](CommandCall& c) {
    ++runs;
    c.respond(nlohmann::ordered_json(nullptr));
    return true;
  });
  // Not granted to any page.
  EXPECT_EQ(call(1, "plugin:shell|execute"),
            std::vector<json>{reply(1, false, "Command plugin:shell|execute not allowed by ACL")});

  // A document of another origin gets no answers at all, and nothing runs for it.
  for (const char* url : {"https://evil.example/", "kuv://other/", "http://localhost:1420/"}) {
    SCOPED_TRACE(url);
    // From another origin, even the granted plugin:app|version and an own command get no reply at
    // all, not an ACL refusal.
    backend.url = url;
    EXPECT_TRUE(call(2, "plugin:app|version").empty());
    EXPECT_TRUE(call(3, "list_game_windows").empty());
  }
  // Another window than the page's own.
  backend.url = kOwnPage;
  // The same document in a window not labelled main is refused by the ACL for plugin commands.
  host.set_window_label("other");
  EXPECT_EQ(call(4, "plugin:app|version"),
            std::vector<json>{reply(4, false, "Command plugin:app|version not allowed by ACL")});
  // Neither the registry handler nor the command handler ran for any refused call.
  EXPECT_EQ(runs, 0);
}

TEST_F(PageHostTest, AnswersEachCallOnceFromAnyThreadThroughTheMainLoop) {
  PluginRespond kept;
  host.commands().add("plugin:deep-link|get_current",
                      [&](const json&, PluginRespond r) { kept = std::move(r); });
  send(7, "plugin:deep-link|get_current");
  // Two threads and then the main thread answer the same call. Only one answer may reach the page,
  // and because the threads race, the test checks just the count and the id.
  std::thread a([&] { kept(nlohmann::ordered_json("first")); });
  std::thread b([&] { kept(error("second")); });
  a.join();
  b.join();
  kept(nlohmann::ordered_json("third"));
  // Answering only queues work; nothing becomes a script until the main loop runs.
  EXPECT_TRUE(backend.scripts.empty()) << "answered off the main loop";
  backend.run_posted();
  auto answers = backend.take_messages();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["id"], 7);
}

TEST_F(PageHostTest, DropsAnswersAndListenersOfAReplacedOrDeadDocument) {
  // Both ways a document ends must forget its pending responders and its event listeners.
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"replaced", [&] { host.on_document_committed(); }},
      {"its process ended", [&] { host.on_page_process_ended(std::chrono::steady_clock::now()); }},
  };
  std::uint64_t id = 1;
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    PluginRespond kept;
    host.commands().add("plugin:deep-link|get_current",
                        [&](const json&, PluginRespond r) { kept = std::move(r); });
    // A listener for e and a call left pending through kept belong to the document that is about
    // to end.
    ASSERT_EQ(call(id++, "plugin:event|listen", {{"event", "e"}, {"handler", 5}}).size(), 1u);
    send(id++, "plugin:deep-link|get_current");

    end();
    // Neither the late answer nor the event emitted after the end may reach the page.
    kept(nlohmann::ordered_json("late"));
    host.emit("e", "after");
    backend.run_posted();
    EXPECT_TRUE(backend.scripts.empty());

    // The new document is answered as usual.
    const std::uint64_t fresh = id++;
    // Calls made after the end are answered as usual, so only what was pending at the end is
    // dropped.
    send(fresh, "plugin:deep-link|get_current");
    kept(nlohmann::ordered_json("fresh"));
    backend.run_posted();
    EXPECT_EQ(backend.take_messages(), std::vector<json>{reply(fresh, true, "fresh")});
  }
}

TEST_F(PageHostTest, ReloadsAfterTheProcessEndedOnlyAFewTimesInAMinute) {
  using std::chrono::seconds;
  // t0 is an hour after the clock's epoch, so every case time minus a minute still lies after it.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  struct Case {
    seconds at;
    bool reload;
  };
  // The expectations fit three reloads per sliding minute, where ends refused a reload are not
  // counted. At 60 s the 0 s reload is a minute old and drops out, leaving 1 s and 2 s, so a
  // reload fits. At 62 s only 60 s remains, and at 63 s there are 60 and 62. At 64 s the reloads
  // at 60, 62 and 63 fill the minute.
  const Case cases[] = {
      {seconds(0), true},   {seconds(1), true},  {seconds(2), true},
      {seconds(3), false},  // a process that dies at once again: the page stays down
      {seconds(59), false}, {seconds(60), true},  // the first end is a minute old
      {seconds(62), true},  {seconds(63), true}, {seconds(64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(host.on_page_process_ended(t0 + c.at), c.reload);
  }
}

TEST_F(PageHostTest, ListenersGetIdsOfTheirOwnAndTheEventsTheyAskedFor) {
  // Each listen is answered with a new listener id, 1, 2, 3 here, counted by the host apart from
  // the page's handler numbers.
  EXPECT_EQ(call(1, "plugin:event|listen", {{"event", "e"}, {"handler", 10}}),
            std::vector<json>{reply(1, true, 1)});
  EXPECT_EQ(call(2, "plugin:event|listen", {{"event", "e"}, {"handler", 11}}),
            std::vector<json>{reply(2, true, 2)});
  EXPECT_EQ(call(3, "plugin:event|listen", {{"event", "other"}, {"handler", 12}}),
            std::vector<json>{reply(3, true, 3)});

  // From another thread, delivered by the main loop.
  std::thread([events = host.events()] { events->emit("e", {{"n", 1}}); }).join();
  backend.run_posted();
  auto event = [](std::uint64_t handler, std::uint64_t id, json payload) {
    return json{{"event", "e"}, {"handler", handler}, {"eventId", id}, {"payload", payload}};
  };
  // Only the two listeners of e get the event, each tagged with its handler and its listener id.
  EXPECT_EQ(backend.take_messages(),
            (std::vector<json>{event(10, 1, {{"n", 1}}), event(11, 2, {{"n", 1}})}));

  EXPECT_EQ(call(4, "plugin:event|unlisten", {{"event", "e"}, {"eventId", 1}}),
            std::vector<json>{reply(4, true, nullptr)});
  // The page's own emit reaches the page's listeners; payload null when it gave none.
  auto emitted = call(5, "plugin:event|emit", {{"event", "e"}});
  // After id 1 is unlistened, only handler 11 hears the page's own emit. Its event script is
  // posted before the call's reply.
  EXPECT_EQ(emitted, (std::vector<json>{event(11, 2, nullptr), reply(5, true, nullptr)}));

  // Ids are not reused after a new document.
  host.on_document_committed();
  EXPECT_EQ(call(6, "plugin:event|listen", {{"event", "e"}, {"handler", 10}}),
            std::vector<json>{reply(6, true, 4)});

  // Refused in the wording of every command's arguments.
  const std::string any_id = "expected an integer from 0 to 18446744073709551615";
  // Each error names the argument and the command, then what is wrong. An array in place of an
  // object reads as lacking the event key, and an empty event name is refused.
  const std::tuple<const char*, json, std::string> bad_calls[] = {
      {"plugin:event|listen", json::object(),
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen "
       "missing required key event"},
      {"plugin:event|listen", json::array(),
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen "
       "missing required key event"},
      {"plugin:event|listen",
       {{"event", ""}, {"handler", 1}},
       "invalid args `event` for command `plugin:event|listen`: invalid value: string \"\", "
       "expected an event name"},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", -1}},
       "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, " +
           any_id},
      {"plugin:event|unlisten",
       {{"event", "e"}, {"eventId", "1"}},
       "invalid args `eventId` for command `plugin:event|unlisten`: invalid type: string \"1\", " +
           any_id},
      {"plugin:event|emit",
       {{"event", 5}},
       "invalid args `event` for command `plugin:event|emit`: invalid type: integer `5`, expected "
       "a string"},
  };
  for (const auto& [command, bad, text] : bad_calls) {
    SCOPED_TRACE(std::string(command) + " " + bad.dump());
    EXPECT_EQ(call(7, command, bad), std::vector<json>{reply(7, false, text)});
  }
}

TEST_F(PageHostTest, WindowAndAppCommandsUseTheBackendAndTheSettings) {
  EXPECT_EQ(call(1, "plugin:window|is_maximized"), std::vector<json>{reply(1, true, false)});
  // Toggling flips the backend's flag, which is_maximized then reports as true.
  call(2, "plugin:window|toggle_maximize");
  EXPECT_EQ(call(3, "plugin:window|is_maximized"), std::vector<json>{reply(3, true, true)});
  call(4, "plugin:window|minimize");
  call(5, "plugin:window|start_dragging");
  call(6, "plugin:window|close");
  // Only minimize, drag and close are recorded as calls, in the order they were made.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"minimize", "drag", "close"}));
  EXPECT_EQ(call(7, "plugin:app|version"), std::vector<json>{reply(7, true, "1.2.3")});
  EXPECT_EQ(call(8, "plugin:app|identifier"),
            std::vector<json>{reply(8, true, "app.kuvbot.desktop")});

  // Without a window, window commands answer "window not found" instead of reaching the backend.
  backend.window = false;
  EXPECT_EQ(call(9, "plugin:window|minimize"),
            std::vector<json>{reply(9, false, "window not found")});
}

TEST_F(PageHostTest, UnkeyedMessagesGoUnansweredAndMalformedCallsAreRejected) {
  // A wrong key and text that is not JSON are ignored without any answer.
  host.on_page_message(R"({"key":"wrong","id":1,"cmd":"plugin:app|version"})");
  host.on_page_message("not json");
  backend.run_posted();
  EXPECT_TRUE(backend.scripts.empty());

  // With the right key, a call whose cmd is not a string is still answered, as a failure carrying
  // its id.
  host.on_page_message(json{{"key", host.transport_key()}, {"id", 2}, {"cmd", 5}}.dump());
  backend.run_posted();
  auto answer = backend.take_messages();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["id"], 2);
  EXPECT_EQ(answer[0]["ok"], false);
}

TEST_F(PageHostTest, ClosuresPostedAfterTheHostIsGoneDoNothing) {
  auto backend2 = std::make_unique<RecordingBackend>();
  auto host2 = std::make_unique<PageHost>(*backend2);
  host2->configure({"KUV Bot", "1", "id", own_origin_for("")});
  // The emitter handle outlives the host. Its emit queues a closure that only runs after the host
  // is destroyed.
  auto events = host2->events();
  events->emit("e", nullptr);
  host2.reset();
  backend2->run_posted();  // must not touch the host that is gone
  EXPECT_TRUE(backend2->scripts.empty());
}

}  // namespace
}  // namespace kuv
