# Serial ports as the host has them: the listing over a made-up host root, the window's 提示
# lines and port list over the fake serial library, and (on socat pseudo-terminals) a flooding
# line and a device that goes away under the open port.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  vn47p_add_test(ports_test SOURCES ports_test.cpp LIBS vn47p_serial vn47p_platform)
endif()
vn47p_add_test(ui_ports_test SOURCES ui_ports_test.cpp LIBS vn47p_ui)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  vn47p_add_test(ports_pty_test SOURCES ports_pty_test.cpp LIBS vn47p_ui vn47p_test_e2e LABELS pty)
endif()
