vn47p_add_test(detect_test SOURCES detect_test.cpp LIBS vn47p_ui vn47p_detect)
vn47p_add_test(splash_test SOURCES splash_test.cpp LIBS vn47p_ui)
if(TARGET vn47p-sim)
  vn47p_add_test(e2e_detect_test SOURCES e2e_detect_test.cpp LIBS vn47p_ui vn47p_test_e2e LABELS pty)
  add_dependencies(e2e_detect_test vn47p-sim)
endif()

# The installed program and its package; needs cpack, dpkg-deb, xvfb-run and xwininfo.
add_test(NAME install COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
# Alone: making the package may relink the programs in the build tree that other tests run.
set_tests_properties(install PROPERTIES LABELS install TIMEOUT 300 RUN_SERIAL TRUE)
