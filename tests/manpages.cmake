# The manual pages render cleanly: no groff warning, no heading split over two lines.
add_test(NAME manpages_render COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/manpages_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(manpages_render PROPERTIES SKIP_RETURN_CODE 77)
