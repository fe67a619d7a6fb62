vn47p_add_test(detect_test SOURCES detect_test.cpp LIBS vn47p_ui vn47p_detect)
vn47p_add_test(splash_test SOURCES splash_test.cpp LIBS vn47p_ui)
