# One instance, hand-over, URL-scheme registration, deep links, updater and process plug-ins.
# Kept apart from kuv_shell so that only what needs them links libcurl and libsodium.
pkg_check_modules(KUV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CURL REQUIRED)
set(KUV_PACKAGE_KIND "deb" CACHE STRING "Package kind in the executable's packaging marker")
add_library(kuv_instance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
target_compile_definitions(kuv_instance PRIVATE KUV_PACKAGE_KIND="${KUV_PACKAGE_KIND}")
target_link_libraries(kuv_instance PUBLIC kuv_base PRIVATE PkgConfig::KUV_SODIUM CURL::libcurl)
kuv_target_warnings(kuv_instance)
