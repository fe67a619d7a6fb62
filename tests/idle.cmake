# What the window does with nothing to do: the caret's rest.
vn47p_add_test(caret_rest_test SOURCES caret_rest_test.cpp LIBS vn47p_ui)
