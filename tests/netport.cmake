# Network ports: the URL of a ports-directory file, RTU to and from Modbus TCP, and the serial
# layer over TCP against servers of the tests' own on 127.0.0.1 (label "net").
vn47p_add_test(netport_test SOURCES netport_test.cpp LIBS vn47p_platform vn47p_test_e2e LABELS net)
