#include "shell/program.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "capture/commands.h"
#include "capture/detect.h"
#include "media/now_playing.h"
#include "room/livekit_client.h"
#include "room/viewer.h"
#include "shell/deep_link.h"
#include "shell/permissions.h"
#include "shell/updater.h"
#include "viewer/capture_viewer_plugin.h"
#include "viewer/commands.h"

namespace kuv {

namespace {

// Two workers for the command tasks; the blocking pool has room for an update transfer beside
// the media reads.
constexpr unsigned kWorkers = 2;
constexpr unsigned kBlockingThreads = 4;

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

}  // namespace

ProgramServices::ProgramServices(PlatformServices& platform, const AppContext& context,
                                 Shell& shell)
    : media_(platform.media()),
      runtime_(kWorkers, kBlockingThreads),
      windows_(platform.windows()),
      viewer_(std::make_shared<viewer::CaptureViewer>(
          room::make_livekit_viewer_client(), shell.events(),
          own_page_origins(context, platform.page_origin))),
      updater_(make_updater(context, *platform.shell)) {
  CommandBodies bodies;
  bodies.media_now_playing = media::make_media_now_playing(runtime_, *media_);
  bodies.list_game_windows = [windows = windows_](const std::vector<capture::KnownGame>& known) {
    if (!windows) return nlohmann::ordered_json::array();
    return capture::serialize_game_windows(capture::list_game_windows(*windows, known));
  };
  // Capture sessions: the platform's window capture, streamed through the LiveKit room client.
  // Without a display there is nothing to capture and the commands stay unregistered.
  if (windows_) {
    capture_ = std::make_shared<capture::CaptureCommands>(runtime_, windows_, platform.capture,
                                                          room::make_livekit_room_client());
    bodies.capture_start = [c = capture_](std::shared_ptr<EventEmitter> app,
                                          capture::StartRequest request) {
      return c->capture_start(std::move(app), std::move(request));
    };
    bodies.capture_stop = [c = capture_] { return c->capture_stop(); };
    bodies.set_capture_paused = [c = capture_](bool paused) { c->set_capture_paused(paused); };
  }
  dispatcher_.emplace(std::move(bodies), runtime_, shell.events());
}

ProgramServices::~ProgramServices() {
  shutdown();
}

void ProgramServices::add_to(Shell& shell) {
  shell.add_plugin(updater_plugin(updater_, runtime_));
  shell.add_plugin(capture_viewer_plugin(viewer_));
  // Added last, so the services end after every other plug-in has seen the exit.
  Plugin end;
  end.name = "program";
  end.on_exit = [this] { shutdown(); };
  shell.add_plugin(std::move(end));
  shell.set_command_handler([this](CommandCall& call) { return dispatch(call); });
}

bool ProgramServices::dispatch(CommandCall& call) {
  // Once the services have ended, no command is the program's any more.
  return !ended_ && dispatcher_->dispatch_command(call);
}

void ProgramServices::shutdown() {
  if (ended_) return;
  ended_ = true;
  // A running transfer stops first, so the blocking pool it holds is free when it is joined.
  updater_->shutdown();
  // The viewer's threads are its own: it leaves its room and joins them.
  viewer_->shutdown();
  // The capture tasks run on the runtime: they end before it stops.
  if (capture_) capture_->shutdown();
  runtime_.stop();
  // Read by the runtime's tasks until now.
  media_.reset();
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
