# Saves onto a real full tmpfs (tests/fulldisk.sh): the window's monitor save and chart exports
# keep the file they would have replaced, and say why; so does vn47p-cli's apply report.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  foreach(t ui_monitor_test ui_chart_test)
    add_test(NAME ${t}.full_tmpfs
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fulldisk.sh $<TARGET_FILE:${t}> --gtest_filter=*FullTmpfs*)
    set_tests_properties(${t}.full_tmpfs PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
  if(TARGET cli_test)
    add_test(NAME cli_test.full_tmpfs
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fulldisk.sh $<TARGET_FILE:cli_test> --gtest_filter=*FullTmpfs*)
    set_tests_properties(cli_test.full_tmpfs PROPERTIES LABELS pty SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endif()
