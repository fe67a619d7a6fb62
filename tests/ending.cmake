# The built window ended by SIGTERM, SIGHUP and SIGINT with its port open on the simulator:
# it closes the port (no lock file left) and ends by itself. Needs Xvfb and xdotool.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET vn47p-debug AND TARGET vn47p-sim)
  add_test(NAME window_ends_on_signals
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ending_test.sh $<TARGET_FILE:vn47p-debug> $<TARGET_FILE:vn47p-sim>)
  # The whole window under X brings in system libraries' leaks (tests/lsan.supp): the test
  # carries their suppression itself, so a plain ctest of a sanitizer build passes as
  # scripts/test does.
  set_tests_properties(window_ends_on_signals PROPERTIES LABELS pty TIMEOUT 120 SKIP_RETURN_CODE 77
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")
endif()
