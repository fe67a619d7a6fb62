vn47p_add_test(device_test SOURCES device_test.cpp LIBS vn47p_device)
vn47p_add_test(lineadvice_test SOURCES lineadvice_test.cpp LIBS vn47p_device)
vn47p_add_test(linehealth_test SOURCES linehealth_test.cpp LIBS vn47p_device)
