/*
 * Picks the apt installer as this platform's update installer.
 */
#include "shell/linux/platform.h"

namespace kuv {

std::shared_ptr<Installer> make_update_installer() {
  return make_apt_installer();
}

}  // namespace kuv
