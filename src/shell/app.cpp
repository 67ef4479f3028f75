#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "base/runtime.h"
#include "capture/commands.h"
#include "capture/detect.h"
#include "media/now_playing.h"
#include "room/livekit_client.h"
#include "room/viewer.h"
#include "shell/config.h"
#include "shell/deep_link.h"
#include "shell/permissions.h"
#include "shell/process.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "viewer/capture_viewer_plugin.h"

namespace kuv {

namespace {

constexpr std::string_view kAutomationFlag = "--automation";

ShellConfig shell_config(const AppContext& ctx, const std::vector<std::string>& args) {
  ShellConfig c;
  c.product_name = ctx.product_name;
  c.version = ctx.version;
  c.package_version = ctx.package_version;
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

std::shared_ptr<Updater> make_updater(const AppContext& ctx, ShellPlatform& platform) {
  UpdaterSettings u;
  const auto endpoints = ctx.updater_config.value("endpoints", nlohmann::json::array());
  if (!endpoints.empty() && endpoints[0].is_string()) u.feed_url = endpoints[0].get<std::string>();
  u.public_key_base64 = ctx.updater_config.value("pubkey", std::string());
  u.current_version = ctx.version;
  const UpdateTarget target = platform.update_target();
  u.os_arch = target.os_arch;
  u.kind = target.kind;
  u.download_dir = platform.update_download_dir(ctx.identifier);
#ifdef KUV_AUTOMATION
  // Test builds only: the end-to-end tests point the updater at their own feed and key.
  if (const char* feed = std::getenv("KUV_TEST_UPDATE_FEED")) u.feed_url = feed;
  if (const char* key = std::getenv("KUV_TEST_UPDATE_PUBKEY")) u.public_key_base64 = key;
#endif
  return std::make_shared<Updater>(std::move(u), make_http_client(), platform.installer());
}

int fatal(const PlatformServices& platform, const std::string& message) {
  std::fprintf(stderr, "kuv-desktop: %s\n", message.c_str());
  if (platform.report_fatal) platform.report_fatal(message);
  return 1;
}

}  // namespace

int run_app(std::vector<std::string> args, PlatformServices platform) {
  try {
    ShellPlatform& shell_platform = *platform.shell;
    const AppContext context = generated_context(kEmbeddedFiles);
    // The instance is decided before anything else is built: a second launch hands over and
    // ends here.
    auto instance = claim_single_instance(shell_platform, context.identifier, args);
    if (!instance) return fatal(platform, instance.error());
    if (!*instance) return 0;

    // 1. The application builder with the shell's defaults.
    auto made = platform.make_shell(args);
    if (!made) return fatal(platform, made.error());
    Shell& shell = **made;

    // 2. Single instance with its second-instance callback.
    shell.add_plugin(std::move(**instance));
    // 3. Opener, with its link handling.
    shell.add_plugin(opener_plugin(shell));
    // 4.-6. Deep link, updater, process.
    shell.add_plugin(deep_link_plugin(deep_link_settings(context)));
    shell.add_plugin(updater_plugin(make_updater(context, shell_platform)));
    shell.add_plugin(process_plugin(shell_platform, deep_link_settings(context).schemes));

    // 7. The command handler: the program's own commands.
    // The media platform outlives the runtime whose tasks read it.
    const std::unique_ptr<media::MediaPlatform> media_platform = platform.media();
    Runtime runtime;
    CommandBodies bodies;
    bodies.media_now_playing = media::make_media_now_playing(runtime, *media_platform);
    std::shared_ptr<capture::WindowPlatform> windows = platform.windows();
    bodies.list_game_windows = [windows](const std::vector<KnownGameArg>& known) {
      if (!windows) return nlohmann::ordered_json::array();
      std::vector<capture::KnownGame> games;
      for (const auto& k : known) games.push_back({k.pattern, k.name});
      auto found = capture::list_game_windows(*windows, games);
      return capture::serialize_game_windows(found);
    };
    // Capture sessions: the platform's window capture, streamed through the LiveKit room
    // client. The guard ends a running session before the runtime its tasks live on goes.
    std::shared_ptr<capture::CaptureCommands> capture_commands;
    if (windows) {
      capture_commands = std::make_shared<capture::CaptureCommands>(
          runtime, windows, platform.capture, room::make_livekit_room_client());
      bodies.capture_start = [c = capture_commands](std::shared_ptr<EventEmitter> app,
                                                    int64_t window_id, std::string path,
                                                    std::string url, std::string token) {
        return c->capture_start(std::move(app), window_id, std::move(path), std::move(url),
                                std::move(token));
      };
      bodies.capture_stop = [c = capture_commands] { return c->capture_stop(); };
      bodies.set_capture_paused = [c = capture_commands](bool paused) {
        c->set_capture_paused(paused);
      };
    }
    struct CaptureShutdown {
      std::shared_ptr<capture::CaptureCommands>& commands;
      ~CaptureShutdown() {
        if (commands) commands->shutdown();
      }
    } capture_shutdown{capture_commands};
    // The studio viewer's native room, for this web view has no WebRTC. Its room is left
    // when the loop ends, and at the latest here, before the runtime goes.
    auto viewer = std::make_shared<capture::CaptureViewer>(
        room::make_livekit_viewer_client(), shell.events(),
        context.use_dev_server ? own_page_origins(context.dev_url)
                               : std::vector<std::string>{platform.page_origin});
    shell.add_plugin(capture_viewer_plugin(viewer));
    struct ViewerShutdown {
      capture::CaptureViewer& viewer;
      ~ViewerShutdown() { viewer.shutdown(); }
    } viewer_shutdown{*viewer};
    Dispatcher dispatcher(std::move(bodies), runtime, shell.events());
    shell.set_command_handler(
        [&dispatcher](CommandCall& call) { return dispatcher.dispatch_command(call); });
    // 8. The set-up step.
    shell.set_setup([&context, &shell_platform, &platform](Shell& s) {
      return setup_app(s, shell_platform, context, platform.page_start_script);
    });

    // 9.-10. The compiled-in context; the shell sets up its core, then the plug-ins in order.
    if (auto built = shell.build(shell_config(context, args)); !built) {
      return fatal(platform, built.error());
    }
    // 11.-12. The loop; set-up runs when it is ready.
    auto ran = shell.run();
    if (!ran) return fatal(platform, ran.error());
    return *ran;
  } catch (const std::exception& e) {
    return fatal(platform, e.what());
  }
}

}  // namespace kuv
