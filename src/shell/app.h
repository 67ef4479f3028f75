#pragma once

// The program's entry: `run_app` builds the application shell with its plug-ins, the program's
// services (shell/program.h) and the set-up step, and runs it. Everything of the platform comes
// in one bundle, `PlatformServices`, that the platform's entry builds (linux/main.cpp,
// windows/services.cpp); the shell itself (window, web view, local scheme) is platform code
// behind `Shell`.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/capture_source.h"
#include "capture/platform.h"
#include "media/platform.h"
#include "shell/config.h"
#include "shell/dispatcher.h"
#include "shell/embedded.h"
#include "shell/platform.h"
#include "shell/plugins.h"

namespace kuv {

// What the set-up step asks of the main window.
struct MainWindowSettings {
  std::string label;
  std::string title;
  int width = 0;  // inner size when not maximized, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool decorations = true;
  bool dark_theme = false;
  std::string start_script;            // runs in the top frame of every document, before the page
  std::span<const std::uint8_t> icon;  // RGBA rows, icon_size × icon_size; empty: no icon
  int icon_size = 0;
};

// What the shell needs from the application context.
struct ShellConfig {
  std::string product_name;
  std::string version;
  PackageVersion package_version;
  std::string identifier;
  std::string dev_server_url;             // empty: the page comes from the embedded files
  const EmbeddedTable* assets = nullptr;  // served under the program's own origin
  bool automation = false;  // WebDriver may drive the main web view (test builds only)
};

class Shell : public Host {
 public:
  // Assembly, before `build`.
  virtual void add_plugin(Plugin plugin) = 0;
  // Receives every page call that is not a plug-in command and comes from the program's own
  // pages; false means "not ours" and the shell answers "Command {name} not found".
  virtual void set_command_handler(std::function<bool(CommandCall&)> handler) = 0;
  virtual void set_setup(std::function<Result<void>(Shell&)> setup) = 0;
  // Sets up the shell's core from the application context and then each plug-in, in the order
  // added.
  virtual Result<void> build(const ShellConfig& config) = 0;
  // Runs the event loop; when it is ready, runs the set-up step (a failing set-up ends the loop
  // with its error). Returns the exit status once the loop has ended and the after-loop steps ran.
  virtual Result<int> run() = 0;

  // For the set-up step: creates and shows the main window on the program's own page.
  virtual Result<void> create_main_window(const MainWindowSettings& settings) = 0;

  // Opens `uri` in the desktop's default handler for its scheme (no scope check here).
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Link clicks that the shell takes from the web view (primary button, no Meta or Alt, target
  // "_blank" or Ctrl/Shift held, scheme http, https, mailto or tel) go here.
  virtual void set_link_handler(std::function<void(const std::string& uri)> handler) = 0;
};

// What the program needs of its platform. Apart from `shell`, each is made only once this launch
// is the running instance: a second launch hands over before it opens a display or a bus.
struct PlatformServices {
  std::unique_ptr<ShellPlatform> shell;
  // The application shell over the platform's web view; `args` is the command line.
  std::function<Result<std::unique_ptr<Shell>>(std::vector<std::string> args)> make_shell;
  // Game windows; null when they cannot be read (no display): the list is then empty and
  // capture is not offered.
  std::function<std::shared_ptr<capture::WindowPlatform>()> windows;
  // Makes the window capture's sources; opens nothing until a capture starts.
  capture::CaptureSourceFactory capture;
  std::function<std::unique_ptr<media::MediaPlatform>()> media;
  // Runs in the top frame of every document, before the page (the page's platform globals).
  std::string page_start_script;
  // The origin of the embedded pages as the web view reports it ("kuv://localhost"); the studio
  // viewer's picture socket admits only pages of it (or of the development server).
  std::string page_origin;
  // Shows a failure that ends the program where its user sees it (a windowed program has no
  // console); it is on standard error too. Empty: standard error only.
  std::function<void(const std::string& message)> report_fatal;
};

// The whole of the program's entry; `args` is the command line, the program first. Returns the
// process's exit status; a failure to build or run the application, or of the set-up step, is
// reported on standard error (and through `report_fatal`) with a non-zero status.
int run_app(std::vector<std::string> args, PlatformServices platform);

}  // namespace kuv
