vn47p_add_test(link_test SOURCES link_test.cpp support/ScriptedLine.h LIBS vn47p_link)
