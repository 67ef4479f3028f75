#pragma once

// The updater's transfers on Windows, through WinHTTP: https only (a redirect to http is
// refused), the server's certificate and host name always checked against the user's and the
// machine's trusted roots, and never any of WinHTTP's options that relax those checks.

#include <memory>

#include "shell/updater.h"

namespace kuv::win {

std::shared_ptr<HttpClient> make_winhttp_client();

}  // namespace kuv::win
