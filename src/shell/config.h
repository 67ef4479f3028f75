#pragma once

// The application context: everything the program knows about itself, fixed at build time.
// Nothing here is read from disk, the environment or anywhere else at run time.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "shell/embedded.h"

namespace kuv {

struct PackageVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // 8-bit RGBA rows, width * height * 4 bytes
};

struct AppContext {
  // Identity.
  std::string product_name;  // "KUV Bot": also the window title and the app area's name
  std::string version;       // the project's version (CMakeLists.txt)
  PackageVersion package_version;
  std::string identifier;  // names the single-instance guard and the URL-scheme entry

  // Build inputs.
  std::string dev_url;  // the development page server
  bool use_dev_server;  // a development build loads dev_url instead of the embedded files

  WindowIcon window_icon;  // the first image of icons/icon.ico

  // Plug-in settings, handed to each plug-in as they are.
  nlohmann::json deep_link_config;  // {"desktop": {"schemes": ["vedozi"]}}
  nlohmann::json updater_config;    // {"endpoints": [feed url], "pubkey": key}

  // The embedded dashboard files.
  const EmbeddedTable* assets = nullptr;
};

// The update feed: "https://" + the dashboard host + "/downloads/latest.json".
std::string update_feed_url();
// Base64 of the minisign public-key file that signs updates (a build setting).
std::string update_public_key();

AppContext generated_context(const EmbeddedTable& assets);

}  // namespace kuv
