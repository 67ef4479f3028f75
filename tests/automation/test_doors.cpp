// The automation build's installer of updates: with KUV_TEST_INSTALL_LOG set, the end-to-end
// tests record the install instead of running one.

#include <cstdlib>

#include "automation/recording_installer.h"
#include "shell/linux/platform.h"

namespace kuv {

std::shared_ptr<Installer> make_update_installer() {
  if (const char* log = std::getenv("KUV_TEST_INSTALL_LOG")) return make_recording_installer(log);
  return make_apt_installer();
}

}  // namespace kuv
