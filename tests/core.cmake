vn47p_add_test(codec_test SOURCES codec_test.cpp codec_libmodbus_test.cpp LIBS vn47p_codec PkgConfig::MODBUS)
vn47p_add_test(serial_test SOURCES serial_test.cpp LIBS vn47p_serial)
