#include "shell/linux/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/executable.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/updates.h"
#include "shell/linux/url_scheme.h"
#include "shell/updater.h"

extern char** environ;

namespace kuv {

namespace {

Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new instance outlives this one and any terminal it was started from.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return error("cannot start " + program);
  return {};
}

// `pkexec apt-get install -y <package>`: the system asks for the administrator's consent; run
// by root, `apt-get install -y <package>` itself.
class AptInstaller : public Installer {
 public:
  Result<void> install(const std::string& package_path) override {
    std::string pkexec = "pkexec", apt = "apt-get", verb = "install", yes = "-y",
                path = package_path;
    char* argv[] = {pkexec.data(), apt.data(), verb.data(), yes.data(), path.data(), nullptr};
    // The administrator needs no consent of their own (and often has no polkit agent to ask).
    char** command = ::geteuid() == 0 ? argv + 1 : argv;
    pid_t pid = 0;
    if (posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ) != 0)
      return error(std::string("cannot start the package installer (") + command[0] + ")");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return error("lost the package installer");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return error("the package installer failed (status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    return {};
  }
};

// Without a usable directory there is no guard: the launch goes on as the only instance.
class NoInstanceGuard final : public InstanceGuard {
 public:
  Role role() const override { return Role::Ordinary; }
  std::string endpoint() const override { return {}; }
  Result<void> forward(std::string_view, std::chrono::milliseconds) override {
    return error("no instance guard");
  }
  bool holder_ended() const override { return false; }
  Result<void> listen(MainThreadPost, Callback) override { return {}; }
  void release() override {}
};

class LinuxInstanceGuard final : public InstanceGuard {
 public:
  explicit LinuxInstanceGuard(SingleInstance instance) : instance_(std::move(instance)) {}
  std::string endpoint() const override { return instance_.lock_path(); }
  Role role() const override {
    switch (instance_.role()) {
      case SingleInstance::Role::First:
        return Role::First;
      case SingleInstance::Role::Second:
        return Role::Second;
      case SingleInstance::Role::Unreachable:
        break;
    }
    // Held, but nothing listens beside it (a holder that never listens, or one of another
    // version): run on without hand-overs, as Windows does when it finds no instance window.
    return Role::Ordinary;
  }
  Result<void> forward(std::string_view text, std::chrono::milliseconds timeout) override {
    return instance_.forward(text, timeout);
  }
  bool holder_ended() const override { return instance_.holder_ended(); }
  Result<void> listen(MainThreadPost post, Callback callback) override {
    instance_.listen(std::move(post), std::move(callback));
    return {};
  }
  void release() override { instance_.release(); }

 private:
  SingleInstance instance_;
};

class LinuxShellPlatform final : public ShellPlatform {
 public:
  Result<std::unique_ptr<InstanceGuard>> claim_instance(std::string_view identifier) override {
    auto dir = default_instance_dir(identifier);
    if (!dir) return std::unique_ptr<InstanceGuard>(std::make_unique<NoInstanceGuard>());
    return std::unique_ptr<InstanceGuard>(std::make_unique<LinuxInstanceGuard>(
        SingleInstance::acquire(identifier, *dir, instance_session_key())));
  }
  std::string hand_over_text(const std::vector<std::string>& command_line) override {
    return own_hand_over_text(command_line);
  }
  Result<void> register_url_schemes(const UrlSchemeApp& app) override {
    auto exe = executable_path();
    if (!exe) return error("URL-scheme registration: " + exe.error());
    auto reg = url_scheme_registration_here(app.schemes, app.identifier, app.product_name, *exe);
    if (!reg) return error("URL-scheme registration: " + reg.error());
    return kuv::register_url_schemes(*reg);
  }
  Result<void> start_process(const std::string& program,
                             const std::vector<std::string>& arguments) override {
    return start_detached(program, arguments);
  }
  std::shared_ptr<Installer> installer() override { return make_update_installer(); }
  UpdateTarget update_target() const override { return {target_os_arch(), packaging_kind()}; }
  std::string update_download_dir(std::string_view identifier) override {
    return kuv::update_download_dir(identifier);
  }
  Result<std::string> executable_path() override { return exe_; }

 private:
  // Read at start: once an upgrade has replaced the file, /proc/self/exe names the deleted one.
  const Result<std::string> exe_ = kuv::executable_path();
};

}  // namespace

std::unique_ptr<ShellPlatform> make_linux_shell_platform() {
  return std::make_unique<LinuxShellPlatform>();
}

std::shared_ptr<Installer> make_apt_installer() {
  return std::make_shared<AptInstaller>();
}

}  // namespace kuv
