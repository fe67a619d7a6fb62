vn47p_add_test(line_random_test SOURCES line_random_test.cpp support/ModuleModel.cpp support/ModuleModel.h LIBS vn47p_link)
