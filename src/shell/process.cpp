/*
 * Builds the process plug-in, whose setup registers the exit and restart commands. Each handler
 * answers the page first, queues its last step with after_loop and only then calls quit, so that
 * step runs after the event loop has ended and every plug-in's on_exit has run.
 */
#include "shell/process.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/command_args.h"
#include "shell/deep_link.h"

namespace kuv {

Plugin process_plugin(ShellPlatform& platform, std::vector<std::string> schemes) {
  Plugin p;
  p.name = "process";
  // The platform is held by reference, so it must outlive the registered handlers; schemes is
  // moved in once, then copied into the restart handler.
  p.setup = [&platform, schemes = std::move(schemes)](Host& host) -> Result<void> {
    Host* h = &host;
    host.commands().add(
        "plugin:process|exit", [h](const nlohmann::json& args, PluginRespond respond) {
          // No code, or null: 0. The process's status keeps the low byte, as the
          // system does.
          auto given = CommandArgs("plugin:process|exit", args).optional_int64("code");
          if (!given) return respond(Error{given.error()});
          // Masking with 0xFF keeps the low byte: a code of 300 gives 44, and -1 gives 255.
          const int code = static_cast<int>(given->value_or(0) & 0xFF);
          respond(nlohmann::json(nullptr));
          h->after_loop([code] {
            std::fflush(nullptr);
            std::exit(code);
          });
          h->quit();
        });
    host.commands().add("plugin:process|restart",
                        [h, &platform, schemes](const nlohmann::json&, PluginRespond respond) {
                          auto exe = platform.executable_path();
                          if (!exe)
                            return respond(error("cannot find the program's file: " + exe.error()));
                          std::vector<std::string> args;
                          for (const auto& a : h->command_line()) {
                            const auto scheme = url_scheme_of(a);
                            bool link = false;
                            for (const auto& s : schemes) link = link || (scheme && *scheme == s);
                            if (!link || args.empty()) args.push_back(a);
                          }
                          respond(nlohmann::json(nullptr));
                          // Runs once the loop has ended and the guard is released.
                          h->after_loop([&platform, exe = *exe, args] {
                            // A failed start is only logged; the old process ends either way,
                            // because quit has already been called.
                            if (auto r = platform.start_process(exe, args); !r)
                              std::fprintf(stderr, "kuv-desktop: restart: %s\n", r.error().c_str());
                          });
                          h->quit();
                        });
    return {};
  };
  return p;
}

}  // namespace kuv
