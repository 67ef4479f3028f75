#pragma once

// The opener plug-in: the page's `open_url` calls (within the URL scope) and the shell's link
// clicks, opened in the system's default handler.

#include "shell/app.h"
#include "shell/plugins.h"

namespace kuv {

Plugin opener_plugin(Shell& shell);

}  // namespace kuv
