vn47p_add_test(link_test SOURCES link_test.cpp support/ScriptedLine.h LIBS vn47p_link)
vn47p_add_test(line_driver_test SOURCES line_driver_test.cpp support/ModuleModel.cpp support/ModuleModel.h LIBS vn47p_link)
