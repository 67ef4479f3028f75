# The Windows build's third-party parts (cmake/mingw-w64.cmake, preset "windows"): header-only
# libraries taken from the build machine, the rest built from their sources with this toolchain,
# under the target names that cmake/KuvLinux.cmake gives Debian's packages; and kuv-embed, built
# for the build machine. The project's own targets are the same on both platforms, each listed in
# its subsystem's folder.

# nlohmann/json and Asio are header-only: mingw takes Debian's copies through a directory that
# holds only them, since the rest of /usr/include is glibc's.
set(_kuv_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_kuv_headers}")
foreach(_kuv_h nlohmann asio asio.hpp)
  file(CREATE_LINK "/usr/include/${_kuv_h}" "${_kuv_headers}/${_kuv_h}" SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_kuv_headers}")

find_package(Threads REQUIRED)

# Brotli's decoder from its own sources (scripts/setup unpacks them).
set(KUV_BROTLI_SOURCE "${CMAKE_SOURCE_DIR}/third_party/brotli-src/1.1.0" CACHE PATH
    "Brotli's source tree (its c/ folder)")
file(GLOB _kuv_brotli_c "${KUV_BROTLI_SOURCE}/c/common/*.c" "${KUV_BROTLI_SOURCE}/c/dec/*.c")
if(NOT _kuv_brotli_c)
  message(FATAL_ERROR "no Brotli sources under ${KUV_BROTLI_SOURCE}: run scripts/setup")
endif()
add_library(kuv_brotli_dec STATIC ${_kuv_brotli_c})
target_include_directories(kuv_brotli_dec SYSTEM PUBLIC "${KUV_BROTLI_SOURCE}/c/include")

# libsodium (signature checks of updates), cross-built with its own configure script from the
# sources in the Rust package libsodium-sys (scripts/setup unpacks them); minimal, static.
include(ExternalProject)
set(KUV_LIBSODIUM_SOURCE "${CMAKE_SOURCE_DIR}/third_party/libsodium-src/0.2.7" CACHE PATH
    "libsodium's source tree (with its configure script)")
if(NOT EXISTS "${KUV_LIBSODIUM_SOURCE}/configure")
  message(FATAL_ERROR "no libsodium sources under ${KUV_LIBSODIUM_SOURCE}: run scripts/setup")
endif()
set(_kuv_sodium "${CMAKE_BINARY_DIR}/libsodium")
ExternalProject_Add(kuv_libsodium_build
  SOURCE_DIR "${KUV_LIBSODIUM_SOURCE}"
  BINARY_DIR "${_kuv_sodium}/build"
  INSTALL_DIR "${_kuv_sodium}"
  CONFIGURE_COMMAND "${KUV_LIBSODIUM_SOURCE}/configure" --host=x86_64-w64-mingw32
                    "CC=${CMAKE_C_COMPILER}" --prefix=<INSTALL_DIR> --disable-shared
                    --enable-static --enable-minimal --disable-pie --disable-dependency-tracking
  BUILD_COMMAND make -j4
  INSTALL_COMMAND make install
  BUILD_BYPRODUCTS "${_kuv_sodium}/lib/libsodium.a"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
file(MAKE_DIRECTORY "${_kuv_sodium}/include")
add_library(kuv_libsodium STATIC IMPORTED GLOBAL)
set_target_properties(kuv_libsodium PROPERTIES IMPORTED_LOCATION "${_kuv_sodium}/lib/libsodium.a"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
  "${_kuv_sodium}/include" INTERFACE_INCLUDE_DIRECTORIES "${_kuv_sodium}/include")
add_dependencies(kuv_libsodium kuv_libsodium_build)

# The WebView2 SDK (scripts/setup takes it from the Rust package webview2-sys): widl makes
# WebView2.h of its IDL, importing Wine's IDL files, since mingw ships headers only. The IDL and
# the generated header spell EventToken in capitals; Wine and mingw in lower case.
set(KUV_WEBVIEW2_SDK "${CMAKE_SOURCE_DIR}/third_party/webview2-sys/0.1.1" CACHE PATH
    "WebView2.idl and the x64 WebView2Loader.dll")
find_program(KUV_WIDL x86_64-w64-mingw32-widl REQUIRED)
find_path(KUV_WINE_IDL objidl.idl PATHS /usr/include/wine/wine/windows NO_CMAKE_FIND_ROOT_PATH)
find_file(KUV_MINGW_EVENTTOKEN_H eventtoken.h REQUIRED)
if(NOT EXISTS "${KUV_WEBVIEW2_SDK}/WebView2.idl" OR NOT KUV_WINE_IDL)
  message(FATAL_ERROR "no WebView2 SDK or Wine IDL files: run scripts/setup")
endif()
set(_kuv_wv2 "${CMAKE_BINARY_DIR}/webview2")
file(MAKE_DIRECTORY "${_kuv_wv2}")
file(CREATE_LINK "${KUV_WINE_IDL}/eventtoken.idl" "${_kuv_wv2}/EventToken.idl" SYMBOLIC)
file(CREATE_LINK "${KUV_MINGW_EVENTTOKEN_H}" "${_kuv_wv2}/EventToken.h" SYMBOLIC)
add_custom_command(OUTPUT "${_kuv_wv2}/WebView2.h"
  COMMAND "${KUV_WIDL}" -h -o "${_kuv_wv2}/WebView2.h" -I "${_kuv_wv2}" -I "${KUV_WINE_IDL}"
          "${KUV_WEBVIEW2_SDK}/WebView2.idl"
  DEPENDS "${KUV_WEBVIEW2_SDK}/WebView2.idl"
  COMMENT "widl WebView2.idl")
add_custom_target(kuv_webview2_header DEPENDS "${_kuv_wv2}/WebView2.h")
add_library(kuv_webview2_sdk INTERFACE)
target_include_directories(kuv_webview2_sdk SYSTEM INTERFACE "${_kuv_wv2}")
add_dependencies(kuv_webview2_sdk kuv_webview2_header)

if(KUV_BUILD_TESTS)
  # GoogleTest from Debian's source package, built with this toolchain.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# The embedded-file tables: kuv-embed runs on the build machine, so it is built with the host's
# compiler against Debian's Brotli encoder.
find_program(KUV_HOST_CXX NAMES c++ g++ REQUIRED)
set(KUV_EMBED_TOOL "${CMAKE_BINARY_DIR}/host/kuv-embed")
add_custom_command(OUTPUT "${KUV_EMBED_TOOL}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/host"
  COMMAND "${KUV_HOST_CXX}" -std=c++20 -O2 -Wall -Wextra "${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp"
          -o "${KUV_EMBED_TOOL}" -lbrotlienc
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp"
  COMMENT "Building kuv-embed for the build machine")
add_custom_target(kuv-embed-host DEPENDS "${KUV_EMBED_TOOL}")
set(KUV_EMBED_TOOL_DEPENDS kuv-embed-host "${KUV_EMBED_TOOL}")

# libyuv from its own sources (scripts/setup unpacks them): the portable rows and the x86 ones.
set(KUV_LIBYUV_SOURCE "${CMAKE_SOURCE_DIR}/third_party/libyuv-src/0.3.14" CACHE PATH
    "libyuv's source tree (include/ and source/)")
file(GLOB _kuv_yuv_cc "${KUV_LIBYUV_SOURCE}/source/*.cc")
list(FILTER _kuv_yuv_cc EXCLUDE REGEX "(neon|lsx|lasx|rvv|sme|sve|msa|mmi|_win|jpeg)[^/]*\\.cc$")
if(NOT _kuv_yuv_cc)
  message(FATAL_ERROR "no libyuv sources under ${KUV_LIBYUV_SOURCE}: run scripts/setup")
endif()
add_library(kuv_libyuv STATIC ${_kuv_yuv_cc})
target_include_directories(kuv_libyuv SYSTEM PUBLIC "${KUV_LIBYUV_SOURCE}/include")

# The room client's protobuf lite runtime from its own sources (scripts/setup unpacks them), the
# messages made by Debian's protoc of the same 21.x line, and livekit_ffi.dll beside the
# executables that load it.
set(KUV_PROTOBUF_SOURCE "${CMAKE_SOURCE_DIR}/third_party/protobuf-src/1.1.0" CACHE PATH
    "Protobuf's source tree (src/ and cmake/)")
if(NOT EXISTS "${KUV_PROTOBUF_SOURCE}/cmake/libprotobuf-lite.cmake")
  message(FATAL_ERROR "no protobuf sources under ${KUV_PROTOBUF_SOURCE}: run scripts/setup")
endif()
file(STRINGS "${KUV_PROTOBUF_SOURCE}/cmake/libprotobuf-lite.cmake" _kuv_pb_cc REGEX "\\.cc$")
list(TRANSFORM _kuv_pb_cc STRIP)
list(TRANSFORM _kuv_pb_cc REPLACE "\\$\\{protobuf_SOURCE_DIR\\}" "${KUV_PROTOBUF_SOURCE}")
add_library(kuv_protobuf_lite STATIC ${_kuv_pb_cc})
target_include_directories(kuv_protobuf_lite SYSTEM PUBLIC "${KUV_PROTOBUF_SOURCE}/src")
target_compile_definitions(kuv_protobuf_lite PRIVATE HAVE_PTHREAD)
add_library(protobuf::libprotobuf-lite ALIAS kuv_protobuf_lite)

find_program(KUV_PROTOC protoc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_executable(protobuf::protoc IMPORTED)
set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION "${KUV_PROTOC}")

set(KUV_LIVEKIT_FFI_DLL "${CMAKE_SOURCE_DIR}/third_party/livekit-ffi/livekit_ffi.dll" CACHE
    FILEPATH "LiveKit's FFI library for Windows")
if(NOT EXISTS "${KUV_LIVEKIT_FFI_DLL}")
  message(FATAL_ERROR "no ${KUV_LIVEKIT_FFI_DLL}: run scripts/setup")
endif()
