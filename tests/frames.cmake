# The main window's frames as the proxy style draws them.
vn47p_add_test(frame_style_test SOURCES frame_style_test.cpp LIBS vn47p_ui)
