#include "shell/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell/deep_link.h"

extern char** environ;

namespace kuv {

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

Plugin process_plugin(std::vector<std::string> schemes, std::string program) {
  // Read at start: once an upgrade has replaced the file, /proc/self/exe names the deleted one.
  if (program.empty()) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) program = exe.string();
  }
  Plugin p;
  p.name = "process";
  p.setup = [schemes = std::move(schemes),
             program = std::move(program)](Host& host) -> Result<void> {
    Host* h = &host;
    host.commands().add("plugin:process|exit", [h](const nlohmann::json& args,
                                                   PluginRespond respond) {
      int code = 0;
      if (args.is_object()) {
        auto it = args.find("code");
        if (it != args.end() && !it->is_null()) {
          if (!it->is_number_integer())
            return respond(error("invalid args `code` for command `exit`: expected an integer"));
          code = static_cast<int>(it->get<long long>() & 0xFF);
        }
      }
      respond(nlohmann::json(nullptr));
      h->after_loop([code] {
        std::fflush(nullptr);
        std::exit(code);
      });
      h->quit();
    });
    host.commands().add("plugin:process|restart", [h, schemes, program](const nlohmann::json&,
                                                                        PluginRespond respond) {
      std::string exe = program;
      if (exe.empty()) {
        std::error_code ec;
        exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec) return respond(error("cannot find the program's file: " + ec.message()));
      }
      std::vector<std::string> args;
      for (const auto& a : h->command_line()) {
        const auto scheme = url_scheme_of(a);
        bool link = false;
        for (const auto& s : schemes) link = link || (scheme && *scheme == s);
        if (!link || args.empty()) args.push_back(a);
      }
      respond(nlohmann::json(nullptr));
      // Runs once the loop has ended and the guard is released.
      h->after_loop([exe, args] {
        if (auto r = start_detached(exe, args); !r)
          std::fprintf(stderr, "kuv-desktop: restart: %s\n", r.error().c_str());
      });
      h->quit();
    });
    return {};
  };
  return p;
}

}  // namespace kuv
