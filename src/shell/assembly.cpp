// The parts of the program's assembly that every platform's entry shares.
#include "shell/app.h"
#include "shell/deep_link.h"
#include "shell/permissions.h"

namespace kuv {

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

Result<void> setup_app(Shell& shell, ShellPlatform& platform, const AppContext& ctx,
                       const std::string& page_start_script) {
  // URL-scheme registration for the current user comes first; its failure ends the program
  // before any window.
  if (auto r = register_url_schemes_for_user(platform, deep_link_settings(ctx)); !r) return r;
  MainWindowSettings settings;
  settings.label = std::string(kMainWindowLabel);
  settings.title = std::string(ctx.product_name);
  settings.width = 1280;
  settings.height = 820;
  settings.min_width = 960;
  settings.min_height = 640;
  settings.maximized = true;
  settings.decorations = false;
  settings.dark_theme = true;
  settings.start_script = page_start_script;
  if (ctx.window_icon.width == ctx.window_icon.height) {
    settings.icon = ctx.window_icon.rgba;
    settings.icon_size = ctx.window_icon.width;
  }
  return shell.create_main_window(settings);
}

}  // namespace kuv
