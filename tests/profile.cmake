# Settings by name, profiles and their report line, block reads: pure functions of the device folder.
vn47p_add_test(profile_test SOURCES profile_test.cpp LIBS vn47p_device)
