/*
 * Fills the application context from build-time constants: versions, development server, window
 * icon, deep-link scheme and updater settings.
 */
#include "shell/config.h"

#include "shell/build_config.h"

namespace kuv {

std::string update_feed_url() {
  // The update feed lives on the dashboard host under a fixed path.
  return "https://" + std::string(kDashboardHost) + "/downloads/latest.json";
}

std::string update_public_key() {
  return std::string(kUpdatePublicKey);
}

AppContext generated_context(const EmbeddedTable& assets) {
  AppContext c;
  c.product_name = "KUV Bot";
  c.version = std::string(kVersion);
  c.package_version = {kVersionMajor, kVersionMinor, kVersionPatch, std::string(kVersionPreRelease),
                       std::string(kVersionBuildMetadata)};
  c.identifier = "vaz.uvuvov.ozeriza";

  c.dev_url = std::string(kDevServerUrl);
  c.use_dev_server = kUseDevServer;

  c.window_icon = {kWindowIconWidth, kWindowIconHeight, kWindowIconRgba};

  c.deep_link_config = {{"desktop", {{"schemes", {"vedozi"}}}}};
  c.updater_config = {{"endpoints", {update_feed_url()}}, {"pubkey", update_public_key()}};

  // Only the table's address is kept, so the table must outlive the context.
  c.assets = &assets;
  return c;
}

}  // namespace kuv
