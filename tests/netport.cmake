# Network ports: the URL of a ports-directory file, RTU to and from Modbus TCP, and the serial
# layer over TCP against servers of the tests' own on 127.0.0.1 (label "net").
vn47p_add_test(netport_test SOURCES netport_test.cpp LIBS vn47p_platform vn47p_test_e2e LABELS net)
# The window on network ports: a device server before vn47p-sim, a pymodbus gateway, a refusal,
# a file that holds no URL.
if(TARGET vn47p-sim)
  vn47p_add_test(e2e_network_test SOURCES e2e_network_test.cpp LIBS vn47p_ui vn47p_test_e2e Qt6::SerialPort LABELS net)
  target_compile_definitions(e2e_network_test PRIVATE
    VN47P_GATEWAY_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/modbus_tcp_gateway.py")
  add_dependencies(e2e_network_test vn47p-sim)
endif()
