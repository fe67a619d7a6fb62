# The host layer. Cases that run on socat pseudo-terminals carry the CTest label "pty".
vn47p_add_test(platform_test SOURCES platform_test.cpp LIBS vn47p_platform vn47p_settings Qt6::SerialPort vn47p_test_e2e)

# The cases of one binary are discovered after the build, so their labels are set when CTest
# reads the discovered list: every PtyLine.* case of platform_test gets "pty".
set(_vn47p_pty_labels ${CMAKE_CURRENT_BINARY_DIR}/platform_pty_labels.cmake)
file(WRITE ${_vn47p_pty_labels} [=[
foreach(_t IN LISTS platform_test_TESTS)
  if(_t MATCHES "^PtyLine\\.")
    set_tests_properties("${_t}" PROPERTIES LABELS pty)
  endif()
endforeach()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_vn47p_pty_labels})

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND EXISTS ${PROJECT_SOURCE_DIR}/src/serial/cComm.cpp)
  vn47p_add_test(serial_pty_test SOURCES serial_pty_test.cpp LIBS vn47p_serial vn47p_platform vn47p_test_e2e LABELS pty)
endif()
