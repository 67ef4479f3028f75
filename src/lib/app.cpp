#include "lib/app.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "base/runtime.h"
#include "lib/config.h"
#include "lib/permissions.h"
#include "media/linux/media_linux.h"
#include "media/now_playing.h"

namespace kuv {

namespace {

constexpr std::string_view kAutomationFlag = "--automation";

// Opening URLs in the desktop's default handler: the page's `open_url` calls (within the URL
// scope) and the link clicks the shell takes from the web view.
Plugin opener_plugin(Shell& shell) {
  Plugin p;
  p.name = "opener";
  p.setup = [&shell](Host& host) -> Result<void> {
    host.commands().add("plugin:opener|open_url",
                        [&shell](const nlohmann::json& args, PluginRespond respond) {
                          auto url = args.is_object() ? args.find("url") : args.end();
                          if (url == args.end() || !url->is_string()) {
                            return respond(
                                error("invalid args `url` for command `open_url`: command open_url "
                                      "missing required key url"));
                          }
                          const auto& text = url->get_ref<const std::string&>();
                          if (auto in_scope = check_opener_url(text); !in_scope) {
                            return respond(error(in_scope.error()));
                          }
                          auto opened = shell.open_uri(text);
                          if (!opened) return respond(error(opened.error()));
                          respond(nlohmann::json(nullptr));
                        });
    shell.set_link_handler([&shell](const std::string& uri) {
      if (check_opener_url(uri)) (void)shell.open_uri(uri);
    });
    return {};
  };
  return p;
}

ShellConfig shell_config(const AppContext& ctx, const std::vector<std::string>& args) {
  ShellConfig c;
  c.product_name = ctx.product_name;
  c.version = ctx.version;
  c.identifier = ctx.identifier;
  if (ctx.use_dev_server) c.dev_server_url = ctx.dev_url;
  c.assets = ctx.assets;
#ifdef KUV_AUTOMATION
  for (const auto& a : args) {
    if (a == kAutomationFlag) c.automation = true;
  }
#else
  (void)args;
#endif
  return c;
}

int fatal(const std::string& message) {
  std::fprintf(stderr, "kuv-desktop: %s\n", message.c_str());
  return 1;
}

}  // namespace

Result<void> setup_app(Shell& shell, const AppContext& ctx) {
  // URL-scheme registration for the current user comes first here (added with the deep-link
  // plug-in); its failure ends the program before any window.
  MainWindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.title = std::string(ctx.product_name);
  spec.width = 1280;
  spec.height = 820;
  spec.min_width = 960;
  spec.min_height = 640;
  spec.maximized = true;
  spec.decorations = false;
  spec.dark_theme = true;
  // No Mica backdrop on this platform.
  spec.start_script = "window.__KUV_MICA__ = false;";
  if (ctx.window_icon.width == ctx.window_icon.height) {
    spec.icon = ctx.window_icon.rgba;
    spec.icon_size = ctx.window_icon.width;
  }
  return shell.create_main_window(spec);
}

int run_app(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv, argv + argc);
    // 1. The application builder with the shell's defaults.
    auto made = make_shell(args);
    if (!made) return fatal(made.error());
    Shell& shell = **made;

    // 2. Single instance with its second-instance callback: added by its own plug-in.
    // 3. Opener, with its link handling.
    shell.add_plugin(opener_plugin(shell));
    // 4.-6. Deep link, updater, process: added by their own plug-ins.

    // 7. The command handler: the program's own commands.
    // The media platform outlives the runtime whose tasks read it.
    auto media_platform = media::make_linux_media_platform();
    Runtime runtime;
    CommandBodies bodies;
    bodies.media_now_playing = media::make_media_now_playing(runtime, *media_platform);
    Dispatcher dispatcher(std::move(bodies), runtime, shell.events());
    shell.set_command_handler(
        [&dispatcher](CommandCall& call) { return dispatcher.dispatch_command(call); });
    // 8. The set-up step.
    const AppContext context = generated_context(EMBEDDED_FILES);
    shell.set_setup([&context](Shell& s) { return setup_app(s, context); });

    // 9.-10. The compiled-in context; the shell sets up its core, then the plug-ins in order.
    if (auto built = shell.build(shell_config(context, args)); !built) {
      return fatal(built.error());
    }
    // 11.-12. The loop; set-up runs when it is ready.
    auto ran = shell.run();
    if (!ran) return fatal(ran.error());
    return *ran;
  } catch (const std::exception& e) {
    return fatal(e.what());
  }
}

}  // namespace kuv
