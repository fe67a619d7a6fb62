# vn47p-cli as a user runs it, against vn47p-sim on pseudo-terminals and against an independent
# RTU slave (pymodbus) on a socat line.
if(TARGET vn47p-cli AND TARGET vn47p-sim)
  vn47p_add_test(cli_test SOURCES cli_test.cpp LIBS vn47p_test_e2e vn47p_settings LABELS pty)
  target_compile_definitions(cli_test PRIVATE VN47P_CLI_PATH="$<TARGET_FILE:vn47p-cli>"
                             VN47P_SIM_PATH="$<TARGET_FILE:vn47p-sim>"
                             VN47P_RTU_SLAVE="${CMAKE_CURRENT_SOURCE_DIR}/support/rtu_slave.py"
                             VN47P_GATEWAY_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/modbus_tcp_gateway.py")
  add_dependencies(cli_test vn47p-cli vn47p-sim)
endif()
