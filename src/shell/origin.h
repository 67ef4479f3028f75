#pragma once

// The program's own origin: the embedded files under kuv://localhost/, or the development server
// in a development build. Only pages of this origin get the bridge.

#include <string>
#include <string_view>

namespace kuv {

struct OwnOrigin {
  std::string start_url;            // what the main window loads
  std::string scheme;               // lower case
  std::string host;                 // lower case
  int port = -1;                    // -1: the scheme has no default port
  std::string user_script_pattern;  // WebKit's allow-list form (no port)
};

// For `dev_server_url` empty: kuv://localhost/.
OwnOrigin own_origin_for(std::string_view dev_server_url);

// True when `uri` is a document of that origin (same scheme, host and port; no user info).
bool is_own_origin(const OwnOrigin& origin, std::string_view uri);

// A document-start script for the top frame of the program's own documents. Every frame the
// document gets without a sandbox of its own (in the document or in a shadow root) is sandboxed
// with everything allowed except navigating the window without the user's click in that frame:
// a frame of another origin cannot send the window to another page or route. Since any frame
// may go through the joint history, the page's history pushes replace the current entry: the
// window has no earlier route to be sent back to. The document's own script, the user and the
// program still navigate it. (Object and embed elements, which no sandbox holds, the page
// refuses by its content security policy.)
std::string frame_guard_script();

}  // namespace kuv
