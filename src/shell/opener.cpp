#include "shell/app.h"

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

}  // namespace kuv
