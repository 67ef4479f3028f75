#pragma once

// The Mica backdrop is on from the first Windows 11 build up. The build number is RtlGetVersion's,
// which compatibility shims do not change.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace kuv::win {

inline constexpr std::uint32_t kFirstMicaBuild = 22000;

Result<std::uint32_t> windows_build_number();
bool mica_backdrop_on(std::uint32_t build_number);
// The page's start script, run in every document before the page's own scripts.
std::string mica_start_script(bool backdrop_on);

}  // namespace kuv::win
