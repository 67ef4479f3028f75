/*
 * Builds the opener plug-in. Its setup registers the page's open_url command and the shell's link
 * handler, and both pass an address to shell.open_uri only after check_opener_url accepts it.
 */
#include "shell/opener.h"

#include "base/command_args.h"
#include "shell/permissions.h"

namespace kuv {

Plugin opener_plugin(Shell& shell) {
  Plugin p;
  p.name = "opener";
  p.setup = [&shell](Host& host) -> Result<void> {
    host.commands().add("plugin:opener|open_url",
                        [&shell](const nlohmann::json& args, PluginRespond respond) {
                          auto url = CommandArgs("plugin:opener|open_url", args).string("url");
                          if (!url) return respond(Error{url.error()});
                          if (auto in_scope = check_opener_url(*url); !in_scope) {
                            return respond(error(in_scope.error()));
                          }
                          auto opened = shell.open_uri(*url);
                          if (!opened) return respond(error(opened.error()));
                          respond(nlohmann::json(nullptr));
                        });
    // Link clicks have no caller to answer, so an address outside the scope, or one that fails to
    // open, is silently dropped.
    shell.set_link_handler([&shell](const std::string& uri) {
      if (check_opener_url(uri)) (void)shell.open_uri(uri);
    });
    return {};
  };
  return p;
}

}  // namespace kuv
