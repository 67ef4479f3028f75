#pragma once

// The plug-in "capture-viewer": the studio viewer's native room (viewer/commands.h)
// behind the commands plugin:capture-viewer|join, |tiles and |leave.

#include <memory>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/plugins.h"
#include "viewer/commands.h"

namespace kuv {

// The origins a page of the program sends: the embedded pages' origin as the web view reports
// it ("kuv://localhost", "https://kuv.localhost"), or the development server's when the context
// uses one.
std::vector<std::string> own_page_origins(const AppContext& context,
                                          const std::string& embedded_origin);

// The program shuts the viewer down (ProgramServices).
Plugin capture_viewer_plugin(std::shared_ptr<viewer::CaptureViewer> viewer);

}  // namespace kuv
