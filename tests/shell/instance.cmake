# Tests of the single instance, hand-over, URL scheme, deep link, updater and process plug-ins
# (kuv_launch, kuv_updater and their Linux platform, kuv_shell_linux).
set(_d ${CMAKE_CURRENT_LIST_DIR})
add_executable(instance_probe ${_d}/instance_probe.cpp)
target_link_libraries(instance_probe PRIVATE kuv_shell_linux)
kuv_target_warnings(instance_probe)
kuv_test(instance_handover_test SOURCES ${_d}/handover_test.cpp LIBS kuv_launch LABELS "unit")
kuv_test(instance_single_test SOURCES ${_d}/single_instance_test.cpp LIBS kuv_shell_linux
  LABELS "unit;tsan")
target_compile_definitions(instance_single_test PRIVATE PROBE_PATH="$<TARGET_FILE:instance_probe>")
add_dependencies(instance_single_test instance_probe)
kuv_test(instance_url_scheme_test SOURCES ${_d}/url_scheme_test.cpp LIBS kuv_shell_linux LABELS "unit")
kuv_test(instance_updater_test SOURCES ${_d}/updater_test.cpp LIBS kuv_updater LABELS "unit;tsan")
kuv_test(instance_deep_link_test SOURCES ${_d}/deep_link_test.cpp LIBS kuv_launch LABELS "unit")
kuv_test(instance_platform_test SOURCES ${_d}/shell_platform_test.cpp LIBS kuv_launch
  LABELS "unit")
