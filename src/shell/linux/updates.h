#pragma once

// The updater's Linux parts: libcurl transfers, package files in a 0700 directory of the user's
// cache, and the download directory's place.

#include <memory>
#include <string>
#include <string_view>

#include "shell/update_platform.h"

namespace kuv {

// libcurl, https only (redirects too), peer and host always verified. The trust store is the
// system's, or the file named by SSL_CERT_FILE (and directory SSL_CERT_DIR) when set.
std::shared_ptr<HttpClient> make_curl_http_client();

// $XDG_CACHE_HOME/<app_id>/updates ($HOME/.cache when unset); empty without either.
std::string update_download_dir(std::string_view app_id);

}  // namespace kuv
