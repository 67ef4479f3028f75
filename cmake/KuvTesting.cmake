include(GoogleTest)

# The ThreadSanitizer stage runs only the tests labelled tsan, so it builds only those; ctest
# stands a test binary that was not built in as <name>_NOT_BUILT, without labels.
add_custom_target(kuv_tsan_tests)

# kuv_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest binary; each case becomes its own CTest test with the given labels.
# Labels: unit (no outside parts), x11, dbus, livekit (need the peers that scripts/test starts),
# tsan (also run in the ThreadSanitizer build).
function(kuv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  kuv_target_warnings(${name})
  # gtest_discover_tests flattens its PROPERTIES several times on the way to each discovered
  # test; escaped this deep, a list of labels ("unit;tsan") arrives whole.
  string(REPLACE ";" "\\\\\\\\\\\\\\;" labels "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" TIMEOUT 180)
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(kuv_tsan_tests ${name})
  endif()
endfunction()
