/*
 * Adds the capture viewer's page commands, which pass calls to one shared viewer. A join or leave
 * also switches the host's live pictures on or off. Each join gets a sequence number, and a
 * failure switches pictures off only if no later join has started. On exit the viewer is shut
 * down.
 */
#include "shell/capture_viewer_plugin.h"

#include <cstdint>

#include "shell/origin.h"

namespace kuv {

std::vector<std::string> own_page_origins(const std::string& dev_server_url) {
  const OwnOrigin own = own_origin_for(dev_server_url);
  std::string origin = own.scheme + "://" + own.host;
  const bool default_port =
      (own.scheme == "http" && own.port == 80) || (own.scheme == "https" && own.port == 443);
  if (own.port != -1 && !default_port) {
    origin += ':';
    origin += std::to_string(own.port);
  }
  return {origin};
}

Plugin capture_viewer_plugin(std::shared_ptr<capture::CaptureViewer> viewer) {
  Plugin p;
  p.name = "capture-viewer";
  p.setup = [viewer](Host& host) -> Result<void> {
    // From a join to its leave, or to its failure, the page draws the room's pictures. Joins are
    // counted (main thread only) so that a late failure does not end a later join's pictures.
    auto joins = std::make_shared<std::uint64_t>(0);
    host.commands().add("plugin:capture-viewer|join",
                        [viewer, joins, &host](const nlohmann::json& args, PluginRespond respond) {
                          // The number is taken before the viewer is called, so the callback knows
                          // which join it belongs to.
                          const std::uint64_t id = ++*joins;
                          host.set_live_pictures(true);
                          viewer->join(args, [respond = std::move(respond), joins, id,
                                              &host](Result<nlohmann::ordered_json> r) {
                            if (!r) {
                              // The check runs through `host.post`, where the counter is read. If
                              // join 1 fails after join 2 has begun, `*joins` is 2 and the
                              // pictures stay on.
                              host.post([joins, id, &host] {
                                if (*joins == id) host.set_live_pictures(false);
                              });
                            }
                            respond(std::move(r));
                          });
                        });
    host.commands().add("plugin:capture-viewer|tiles",
                        [viewer](const nlohmann::json& args, PluginRespond respond) {
                          respond(viewer->tiles(args));
                        });
    host.commands().add("plugin:capture-viewer|leave",
                        [viewer, &host](const nlohmann::json& args, PluginRespond respond) {
                          // Pictures stop before the viewer leaves, whatever the leave returns.
                          host.set_live_pictures(false);
                          respond(viewer->leave(args));
                        });
    return {};
  };
  p.on_exit = [viewer] { viewer->shutdown(); };
  return p;
}

}  // namespace kuv
