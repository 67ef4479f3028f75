#pragma once

// The program's services, held in one place in the order they depend on each other: the media
// platform, the runtime whose tasks and blocking pool every command runs on, the capture
// commands, the studio viewer, the updater and the dispatcher of the page's own commands. The
// shell outlives them: they are made after it and end when its loop has ended, before the
// after-loop steps (a restart, an exit), or at the latest when they go.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "media/platform.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/dispatcher.h"

namespace kuv::capture {
class CaptureCommands;
}  // namespace kuv::capture
namespace kuv::viewer {
class CaptureViewer;
}  // namespace kuv::viewer

namespace kuv {

class Updater;

class ProgramServices {
 public:
  // Makes the platform's parts; this launch must be the running instance.
  ProgramServices(PlatformServices& platform, const AppContext& context, Shell& shell);
  ~ProgramServices();  // shutdown()
  ProgramServices(const ProgramServices&) = delete;
  ProgramServices& operator=(const ProgramServices&) = delete;

  // Adds the services' plug-ins (updater, studio viewer, and last the one that ends the
  // services when the loop has ended) and the handler of the program's own commands.
  void add_to(Shell& shell);

  // Ends the services, each before what it depends on goes: the updater's transfers stop, the
  // viewer leaves its room and joins its threads, the capture session ends and the capture tasks
  // finish, then the runtime's workers and blocking pool are joined, and the media platform
  // goes last. Idempotent; not from a worker of the runtime.
  void shutdown();

 private:
  bool dispatch(CommandCall& call);

  std::unique_ptr<media::MediaPlatform> media_;  // read by the runtime's tasks
  Runtime runtime_;
  std::shared_ptr<capture::WindowPlatform> windows_;
  std::shared_ptr<capture::CaptureCommands> capture_;  // null without a display
  std::shared_ptr<viewer::CaptureViewer> viewer_;
  std::shared_ptr<Updater> updater_;
  std::optional<Dispatcher> dispatcher_;
  bool ended_ = false;  // main thread only
};

// Registers the URL schemes, then opens the window `main`.
Result<void> setup_app(Shell& shell, ShellPlatform& platform, const AppContext& context,
                       const std::string& page_start_script);

}  // namespace kuv
