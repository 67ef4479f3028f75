# One instance, hand-over, URL-scheme registration, deep links, updater and process plug-ins.
# Kept apart from kuv_shell so that only what needs them links libcurl and libsodium.
pkg_check_modules(KUV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CURL REQUIRED)
set(KUV_PACKAGE_KIND "deb" CACHE STRING "Package kind in the executable's packaging marker")
add_library(kuv_instance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/url_scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/package_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/curl_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
target_compile_definitions(kuv_instance PRIVATE KUV_PACKAGE_KIND="${KUV_PACKAGE_KIND}")
target_link_libraries(kuv_instance PUBLIC kuv_base PRIVATE PkgConfig::KUV_SODIUM CURL::libcurl)
kuv_target_warnings(kuv_instance)

# The shell's platform on Linux.
add_library(kuv_shell_platform_linux STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/platform.cpp)
target_link_libraries(kuv_shell_platform_linux PUBLIC kuv_instance)
kuv_target_warnings(kuv_shell_platform_linux)

# The icons the URL-scheme registration puts into the user's icon theme, as PNG bytes by size.
set(_kuv_theme_icons "")
foreach(_kuv_icon 32=32x32.png 128=128x128.png 256=128x128@2x.png)
  string(REPLACE "=" ";" _kuv_icon "${_kuv_icon}")
  list(GET _kuv_icon 0 _kuv_size)
  list(GET _kuv_icon 1 _kuv_file)
  set(_kuv_file "${CMAKE_SOURCE_DIR}/icons/${_kuv_file}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kuv_file}")
  file(READ "${_kuv_file}" _kuv_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _kuv_hex "${_kuv_hex}")
  string(APPEND _kuv_theme_icons
         "inline constexpr std::uint8_t kThemeIcon${_kuv_size}[] = {${_kuv_hex}};\n")
endforeach()
string(CONCAT _kuv_theme_icons
       "#pragma once\n// Generated from icons/ when the build is configured; do not edit.\n"
       "#include <cstdint>\nnamespace kuv {\n" "${_kuv_theme_icons}" "}  // namespace kuv\n")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/shell/theme_icons.h"
     CONTENT "${_kuv_theme_icons}")
target_include_directories(kuv_instance PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
