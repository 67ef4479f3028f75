/*
 * Works out which origins the viewer's picture socket accepts, and registers the capture-viewer
 * commands, which forward to a shared CaptureViewer.
 */
#include "viewer/capture_viewer_plugin.h"

#include "shell/origin.h"

namespace kuv {

std::vector<std::string> own_page_origins(const AppContext& context,
                                          const std::string& embedded_origin) {
  if (!context.use_dev_server) return {embedded_origin};
  const OwnOrigin own = own_origin_for(context.dev_url);
  std::string origin = own.scheme + "://" + own.host;
  const bool default_port =
      (own.scheme == "http" && own.port == 80) || (own.scheme == "https" && own.port == 443);
  if (own.port != -1 && !default_port) {
    origin += ':';
    origin += std::to_string(own.port);
  }
  return {origin};
}

Plugin capture_viewer_plugin(std::shared_ptr<viewer::CaptureViewer> viewer) {
  Plugin p;
  p.name = "capture-viewer";
  p.setup = [viewer](Host& host) -> Result<void> {
    host.commands().add("plugin:capture-viewer|join",
                        [viewer](const nlohmann::json& args, PluginRespond respond) {
                          // join answers later, when the room has answered, so the responder is
                          // handed on. tiles and leave answer at once.
                          viewer->join(args, std::move(respond));
                        });
    host.commands().add("plugin:capture-viewer|tiles",
                        [viewer](const nlohmann::json& args, PluginRespond respond) {
                          respond(viewer->tiles(args));
                        });
    host.commands().add("plugin:capture-viewer|leave",
                        [viewer](const nlohmann::json& args, PluginRespond respond) {
                          respond(viewer->leave(args));
                        });
    return {};
  };
  return p;
}

}  // namespace kuv
