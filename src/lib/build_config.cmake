# Build settings and the window icon (the first image of icons/icon.ico as 32x32 RGBA rows,
# decoded here so the build needs no image library) go into one generated header,
# generated/lib/build_config.h under the including directory's build folder (the Linux and the
# Windows build both include this file).
set(_kuv_ico "${CMAKE_SOURCE_DIR}/icons/icon.ico")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kuv_ico}")
find_program(KUV_IMAGEMAGICK_CONVERT convert REQUIRED)
execute_process(
  COMMAND "${KUV_IMAGEMAGICK_CONVERT}" "${_kuv_ico}[0]" -depth 8
          "rgba:${CMAKE_CURRENT_BINARY_DIR}/window_icon.rgba"
  RESULT_VARIABLE _kuv_rc)
file(SIZE "${CMAKE_CURRENT_BINARY_DIR}/window_icon.rgba" _kuv_icon_size)
if(NOT _kuv_rc EQUAL 0 OR NOT _kuv_icon_size EQUAL 4096)
  message(FATAL_ERROR "cannot decode the 32x32 window icon from ${_kuv_ico}")
endif()
file(READ "${CMAKE_CURRENT_BINARY_DIR}/window_icon.rgba" _kuv_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," KUV_WINDOW_ICON_BYTES "${_kuv_icon_hex}")
string(TOUPPER "${KUV_DEV_SERVER}" _kuv_dev)
if(_kuv_dev STREQUAL "" OR _kuv_dev MATCHES "^(OFF|0|NO|FALSE|N)$")
  set(KUV_USE_DEV_SERVER false)
else()
  set(KUV_USE_DEV_SERVER true)
endif()
if(KUV_DEV_SERVER MATCHES "^https?://")
  set(KUV_DEV_SERVER_URL "${KUV_DEV_SERVER}")
else()
  set(KUV_DEV_SERVER_URL "http://localhost:1420/")
endif()
foreach(_kuv_v KUV_DASHBOARD_HOST KUV_UPDATE_PUBLIC_KEY KUV_DEV_SERVER_URL)
  if("${${_kuv_v}}" MATCHES "[\"\\\n]")
    message(FATAL_ERROR "${_kuv_v} must not contain quotes, backslashes or line breaks")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in "${CMAKE_CURRENT_BINARY_DIR}/generated/lib/build_config.h" @ONLY)
