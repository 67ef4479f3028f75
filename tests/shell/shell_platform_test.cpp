// The shell's logic over an in-memory platform: the single-instance roles and the process
// plug-in's restart.

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/fake_host.h"
#include "shell/process.h"
#include "shell/single_instance.h"

namespace kuv {
namespace {

// Shared log that the fake guard and the fake platform both write into, so a test can read what
// the shell code did: forwarded texts, the number of claims, listening, release, destruction, the
// listen callback and each started process.
struct Record {
  std::vector<std::string> forwarded;
  int claims = 0;
  bool listening = false;
  bool released = false;
  bool dropped = false;
  // Stored by listen so a test can later play a hand-over the way the listener would deliver it.
  InstanceGuard::Callback callback;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
};

class FakeGuard final : public InstanceGuard {
 public:
  // What a forward meets: taken, the holder gone, or no answer in time.
  enum class Answer { Taken, Gone, Silent };
  // Role and forward outcome are fixed at construction; destruction sets dropped, so tests can
  // tell the guard was kept alive for the run.
  FakeGuard(Role role, Answer answer, Record& record)
      : role_(role), answer_(answer), record_(record) {}
  ~FakeGuard() override { record_.dropped = true; }
  Role role() const override { return role_; }
  std::string endpoint() const override { return "/run/fake.lock"; }
  // Records the text before answering, so failed forwards are logged too; only Taken succeeds,
  // while Gone and Silent fail alike and differ only in holder_ended.
  Result<void> forward(std::string_view text, std::chrono::milliseconds) override {
    record_.forwarded.emplace_back(text);
    if (answer_ == Answer::Taken) return {};
    return error("no answer");
  }
  bool holder_ended() const override { return answer_ == Answer::Gone; }
  Result<void> listen(MainThreadPost, Callback callback) override {
    record_.listening = true;
    record_.callback = std::move(callback);
    return {};
  }
  void release() override { record_.released = true; }

 private:
  Role role_;
  Answer answer_;
  Record& record_;
};

class FakePlatform final : public ShellPlatform {
 public:
  using Answer = FakeGuard::Answer;
  // Each claim takes the next role and answer; the last ones repeat.
  explicit FakePlatform(InstanceGuard::Role role, std::vector<Answer> answers = {Answer::Taken})
      : roles_{role}, answers_(std::move(answers)) {}
  FakePlatform(std::vector<InstanceGuard::Role> roles, std::vector<Answer> answers)
      : roles_(std::move(roles)), answers_(std::move(answers)) {}
  Result<std::unique_ptr<InstanceGuard>> claim_instance(std::string_view) override {
    // The claim count doubles as an index into the role and answer lists, clamped to the last
    // entry: with roles {Second, First} and answers {Gone}, claim 0 gets Second and Gone, claim 1
    // and every later one get First and Gone.
    const auto i = static_cast<std::size_t>(record.claims++);
    return std::unique_ptr<InstanceGuard>(
        std::make_unique<FakeGuard>(roles_[std::min(i, roles_.size() - 1)],
                                    answers_[std::min(i, answers_.size() - 1)], record));
  }
  // Ends each argument with a bar, so {"a", "b"} becomes "a|b|"; the forwarded text in the tests
  // has this form.
  std::string hand_over_text(const std::vector<std::string>& command_line) override {
    std::string text;
    for (const auto& a : command_line) text += a + "|";
    return text;
  }
  Result<void> register_url_schemes(const UrlSchemeApp&) override { return {}; }
  Result<void> start_process(const std::string& program,
                             const std::vector<std::string>& arguments) override {
    // Only records the request; the restart test checks it is reached only through the after-loop
    // callback.
    record.started.emplace_back(program, arguments);
    return {};
  }
  std::shared_ptr<Installer> installer() override { return nullptr; }
  UpdateTarget update_target() const override { return {"test-arch", "kind"}; }
  std::string update_download_dir(std::string_view) override { return {}; }
  Result<std::string> executable_path() override { return exe; }

  Record record;
  // Holds a path at first; assigning an error makes executable_path fail from then on.
  Result<std::string> exe = std::string("/opt/kuv/kuv-desktop");

 private:
  std::vector<InstanceGuard::Role> roles_;
  std::vector<Answer> answers_;
};

using Role = InstanceGuard::Role;

TEST(ClaimSingleInstance, EachRoleDecidesWhetherThisLaunchRuns) {
  const std::vector<std::string> args = {"/opt/kuv/kuv-desktop", "vedozi://x"};
  {
    SCOPED_TRACE("second: hands over and ends");
    FakePlatform platform(Role::Second);
    auto r = claim_single_instance(platform, "id", args);
    ASSERT_TRUE(r.ok()) << r.error();
    // Success without a guard means the command line was handed over and this launch should not
    // run.
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(platform.record.forwarded,
              std::vector<std::string>{"/opt/kuv/kuv-desktop|vedozi://x|"});
  }
  {
    SCOPED_TRACE("second whose instance ends meanwhile: claims again and runs as the first");
    // The first claim is Second with its holder gone, so the forward fails and a second claim
    // comes back First: two claims, one forward.
    FakePlatform platform({Role::Second, Role::First}, {FakeGuard::Answer::Gone});
    auto r = claim_single_instance(platform, "id", args);
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(platform.record.claims, 2);
    EXPECT_EQ(platform.record.forwarded.size(), 1u);
  }
  for (auto answer : {FakeGuard::Answer::Gone, FakeGuard::Answer::Silent}) {
    SCOPED_TRACE(answer == FakeGuard::Answer::Gone
                     ? "second, each holder gone: gives up and says so"
                     : "second, no answer in time: no new claim, says so");
    FakePlatform platform(Role::Second, {answer});
    auto r = claim_single_instance(platform, "id", args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kNotAnsweringText);
    // With the holder reported gone on every claim, the launch claims three times and then reports
    // kNotAnsweringText; with no answer it stops after the single claim.
    EXPECT_EQ(platform.record.claims, answer == FakeGuard::Answer::Gone ? 3 : 1);
  }
  for (Role role : {Role::First, Role::Ordinary}) {
    SCOPED_TRACE(role == Role::First ? "first: listens until the loop ends" : "ordinary");
    FakePlatform platform(role);
    auto r = claim_single_instance(platform, "id", args);
    ASSERT_TRUE(r.ok() && r->has_value());
    FakeHost host;
    ASSERT_TRUE((*r)->setup(host).ok());
    EXPECT_EQ(platform.record.listening, role == Role::First);
    if (role == Role::First) {
      // Plays a hand-over through the stored callback; the host must present its window once and
      // emit one event.
      platform.record.callback({"/opt/kuv/kuv-desktop", "vedozi://y"}, "/home/u");
      EXPECT_EQ(host.presented, 1);
      EXPECT_EQ(host.emitter->events.size(), 1u);
    }
    // Both hold the guard for the whole run (an ordinary instance's mutex handle stays open).
    EXPECT_FALSE(platform.record.dropped);
    EXPECT_FALSE(platform.record.released);
    (*r)->on_exit();
    // Only on_exit releases the guard, and the guard is still alive in r, so dropped stays false.
    EXPECT_TRUE(platform.record.released);
    EXPECT_TRUE(platform.record.forwarded.empty());
  }
}

// Restart quits the loop first and starts the program only from the after-loop callback, without
// arguments that use the plugin's scheme in any letter case.
TEST(ProcessPlugin, RestartStartsTheProgramAfterTheLoopWithoutOneShotLinks) {
  FakePlatform platform(Role::First);
  Plugin plugin = process_plugin(platform, {"vedozi"});
  FakeHost host;
  // Both scheme links, one of them upper-case, must be left out; the program path and --flag stay.
  host.args = {"/opt/kuv/kuv-desktop", "--flag", "vedozi://auth?t=1", "VEDOZI://x"};
  ASSERT_TRUE(plugin.setup(host).ok());

  auto r = host.call("plugin:process|restart");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(host.quits, 1);
  EXPECT_TRUE(platform.record.started.empty()) << "started before the loop ended";
  ASSERT_EQ(host.after.size(), 1u);
  // Running the queued after-loop closure is what starts the new process.
  host.after[0]();
  ASSERT_EQ(platform.record.started.size(), 1u);
  EXPECT_EQ(platform.record.started[0].first, "/opt/kuv/kuv-desktop");
  EXPECT_EQ(platform.record.started[0].second,
            (std::vector<std::string>{"/opt/kuv/kuv-desktop", "--flag"}));

  // Without its own path the restart is refused and the program keeps running.
  platform.exe = error("gone");
  auto refused = host.call("plugin:process|restart");
  ASSERT_FALSE(refused.ok());
  // The path lookup's error comes back wrapped, and quits stays at 1 because the loop is not
  // ended.
  EXPECT_EQ(refused.error(), "cannot find the program's file: gone");
  EXPECT_EQ(host.quits, 1);
}

}  // namespace
}  // namespace kuv
