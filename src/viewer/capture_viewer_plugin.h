#pragma once

// The plug-in "capture-viewer": the studio viewer's native room (viewer/commands.h)
// behind the commands plugin:capture-viewer|join, |tiles and |leave.

#include <memory>
#include <string>
#include <vector>

#include "shell/plugins.h"
#include "viewer/commands.h"

namespace kuv {

// The origins a page of the program sends: "kuv://localhost", or the development server's.
std::vector<std::string> own_page_origins(const std::string& dev_server_url);

// The viewer is shut down when the event loop ends.
Plugin capture_viewer_plugin(std::shared_ptr<capture::CaptureViewer> viewer);

}  // namespace kuv
