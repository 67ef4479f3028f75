# The Linux build's third-party parts: Debian's packages, under the target names that the Windows
# build gives its own builds of them (cmake/KuvWindows.cmake). Libraries that only one platform
# layer uses (X11, GTK, ICU, libcurl, OpenSSL, GLib) are found by that layer's CMakeLists.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Protobuf REQUIRED)

# Brotli: the decoder for the embedded files, the encoder for kuv-embed (tools/embed).
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
add_library(kuv_brotli_dec INTERFACE)
target_link_libraries(kuv_brotli_dec INTERFACE PkgConfig::BROTLI)

find_library(KUV_LIBYUV yuv REQUIRED)
find_path(KUV_LIBYUV_INCLUDE libyuv.h REQUIRED)
add_library(kuv_libyuv INTERFACE)
target_include_directories(kuv_libyuv SYSTEM INTERFACE ${KUV_LIBYUV_INCLUDE})
target_link_libraries(kuv_libyuv INTERFACE ${KUV_LIBYUV})

pkg_check_modules(KUV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(kuv_libsodium INTERFACE)
target_link_libraries(kuv_libsodium INTERFACE PkgConfig::KUV_SODIUM)

if(KUV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
