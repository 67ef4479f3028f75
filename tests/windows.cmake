# Tests of the Windows build: the neutral unit tests and the tests of the Win32 pieces. Each test
# binary is one CTest test, run through Wine in the build's own prefix, which the fixture
# wine_prefix makes anew at every ctest run. Windowed tests need a display (Xvfb).
set(KUV_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
add_test(NAME wine_prefix COMMAND "${CMAKE_SOURCE_DIR}/cmake/wine-prefix" fresh "${KUV_WINE_PREFIX}")
add_test(NAME wine_prefix_end COMMAND "${CMAKE_SOURCE_DIR}/cmake/wine-prefix" end "${KUV_WINE_PREFIX}")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

# kuv_windows_test(<name> SOURCES ... [LIBS ...])
function(kuv_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  kuv_target_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 LABELS windows
    ENVIRONMENT "WINEPREFIX=${KUV_WINE_PREFIX}")
endfunction()

set(_t "${CMAKE_SOURCE_DIR}/tests")
kuv_windows_test(base_test SOURCES ${_t}/base/text_test.cpp ${_t}/base/runtime_test.cpp LIBS kuv_base)
kuv_windows_test(base_winrt_test SOURCES ${_t}/base/windows/winrt_test.cpp LIBS kuv_winrt)
kuv_windows_test(shell_dispatcher_test SOURCES ${_t}/shell/dispatcher_test.cpp LIBS kuv_shell)
kuv_windows_test(shell_permissions_test SOURCES ${_t}/shell/permissions_test.cpp LIBS kuv_shell)
kuv_windows_test(shell_link_click_test SOURCES ${_t}/shell/link_click_test.cpp LIBS kuv_shell)
kuv_windows_test(bridge_message_test SOURCES ${_t}/shell/bridge_message_test.cpp LIBS kuv_shell)
kuv_windows_test(shell_page_host_test SOURCES ${_t}/shell/page_host_test.cpp LIBS kuv_shell)
kuv_windows_test(shell_config_test SOURCES ${_t}/shell/config_test.cpp LIBS kuv_shell)
target_compile_definitions(shell_config_test PRIVATE KUV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KUV_TEST_DASHBOARD_HOST="${KUV_DASHBOARD_HOST}" KUV_TEST_PUBLIC_KEY="${KUV_UPDATE_PUBLIC_KEY}")
kuv_embed_table(kuv_test_dist "${_t}/shell/fixtures/dist" kTestDistFiles)
kuv_embed_table(kuv_test_no_files "${CMAKE_CURRENT_BINARY_DIR}/no-such-dir" kNoFiles)
kuv_windows_test(shell_embedded_test SOURCES ${_t}/shell/embedded_test.cpp
  LIBS kuv_test_dist kuv_test_no_files kuv_embedded_dist)
target_compile_definitions(shell_embedded_test PRIVATE KUV_TEST_DIST="${_t}/shell/fixtures/dist")
if(EXISTS "${KUV_WEB_DIST}/index.html")
  target_compile_definitions(shell_embedded_test PRIVATE KUV_REAL_DIST="${KUV_WEB_DIST}")
endif()
kuv_windows_test(instance_handover_test SOURCES ${_t}/shell/handover_test.cpp LIBS kuv_launch)
kuv_windows_test(instance_deep_link_test SOURCES ${_t}/shell/deep_link_test.cpp LIBS kuv_launch)
kuv_windows_test(capture_detect_test
  SOURCES ${_t}/capture/detect_test.cpp ${_t}/capture/crop_test.cpp LIBS kuv_capture)
kuv_windows_test(instance_platform_test SOURCES ${_t}/shell/shell_platform_test.cpp LIBS kuv_launch)
kuv_windows_test(capture_stream_test
  SOURCES ${_t}/capture/session_test.cpp ${_t}/capture/frame_handler_test.cpp
          ${_t}/capture/frame_pump_test.cpp ${_t}/capture/window_capture_test.cpp
  LIBS kuv_capture)
kuv_windows_test(capture_stress_test SOURCES ${_t}/capture/capture_stress_test.cpp LIBS kuv_capture)
add_library(kuv_room_fakes STATIC ${_t}/room/fake_room.cpp)
target_include_directories(kuv_room_fakes PUBLIC ${_t})
target_link_libraries(kuv_room_fakes PUBLIC kuv_room)
kuv_target_warnings(kuv_room_fakes)
kuv_windows_test(capture_session_test SOURCES ${_t}/capture/supervisor_test.cpp
  ${_t}/capture/room_events_test.cpp ${_t}/capture/commands_test.cpp LIBS kuv_capture_session kuv_room_fakes)
kuv_windows_test(capture_viewer_test SOURCES ${_t}/viewer/viewer_test.cpp
  LIBS kuv_viewer kuv_capture_session)
kuv_windows_test(media_logic_test SOURCES ${_t}/media/now_playing_test.cpp LIBS kuv_media)

add_subdirectory(${_t}/shell/windows ${CMAKE_BINARY_DIR}/tests/shell/windows)
add_subdirectory(${_t}/room/windows ${CMAKE_BINARY_DIR}/tests/room/windows)
add_subdirectory(${_t}/media/windows ${CMAKE_BINARY_DIR}/tests/media/windows)
add_subdirectory(${_t}/capture/windows ${CMAKE_BINARY_DIR}/tests/capture/windows)

# The main window and the capture crop on a screen at 150 % (a prefix of its own, 144 dots per
# inch, which Wine takes for the monitor's DPI; it does not scale DPI-unaware windows).
add_test(NAME wine_prefix_144 COMMAND "${CMAKE_SOURCE_DIR}/cmake/wine-prefix" fresh
  "${KUV_WINE_PREFIX}-144" 144)
add_test(NAME wine_prefix_144_end COMMAND "${CMAKE_SOURCE_DIR}/cmake/wine-prefix" end
  "${KUV_WINE_PREFIX}-144")
set_tests_properties(wine_prefix_144 PROPERTIES FIXTURES_SETUP wine144 TIMEOUT 300)
set_tests_properties(wine_prefix_144_end PROPERTIES FIXTURES_CLEANUP wine144 TIMEOUT 60)
add_test(NAME shell_windows_dpi_test COMMAND shell_windows_test --gtest_filter=MainWindow.*)
add_test(NAME capture_windows_dpi_test COMMAND capture_windows_test --gtest_filter=*Crop*)
set_tests_properties(shell_windows_dpi_test capture_windows_dpi_test PROPERTIES
  FIXTURES_REQUIRED wine144 TIMEOUT 300 LABELS windows
  ENVIRONMENT "WINEPREFIX=${KUV_WINE_PREFIX}-144;KUV_TEST_DPI=144")

# Our declarations of Windows Runtime interfaces against the metadata (bases, ids, methods and
# their ABI parameters), then copies of them with one mistake each, which the check must refuse;
# with the test tools' Python (scripts/setup). The test names the headers and sources it reads.
add_test(NAME winrt_declarations
  COMMAND "${CMAKE_SOURCE_DIR}/.venv/bin/python" -m pytest -q -p no:cacheprovider
          "${CMAKE_SOURCE_DIR}/tests/winmd/test_check.py")
set_tests_properties(winrt_declarations PROPERTIES TIMEOUT 300 LABELS windows)

# The README's Windows commands keep within KUV_JOBS, as the scripts do.
add_test(NAME readme_jobs COMMAND "${CMAKE_SOURCE_DIR}/.venv/bin/python" -m pytest -q
  -p no:cacheprovider "${CMAKE_SOURCE_DIR}/tests/readme_jobs_test.py")
set_tests_properties(readme_jobs PROPERTIES TIMEOUT 60 LABELS windows)

# The program's Windows Installer package, installed and removed by msiexec under Wine in a prefix
# of its own.
add_test(NAME msi_install_test COMMAND "${CMAKE_SOURCE_DIR}/.venv/bin/python" -m pytest -q
  -p no:cacheprovider --basetemp "${CMAKE_BINARY_DIR}/msi-test" "${_t}/installer/test_msi.py")
set_tests_properties(msi_install_test PROPERTIES TIMEOUT 900 LABELS windows
  ENVIRONMENT "KUV_MSI_PROGRAM=$<TARGET_FILE:kuv-desktop>")
