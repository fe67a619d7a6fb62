# The main window: offscreen over the fakes, and end to end against the simulator.
vn47p_add_test(ui_main_test SOURCES ui_main_test.cpp LIBS vn47p_ui)
vn47p_add_test(ui_line_test SOURCES ui_line_test.cpp LIBS vn47p_ui)
vn47p_add_test(ui_monitor_test SOURCES ui_monitor_test.cpp LIBS vn47p_ui)
vn47p_add_test(ui_newcomer_test SOURCES ui_newcomer_test.cpp LIBS vn47p_ui)

if(TARGET vn47p-sim)
  vn47p_add_test(e2e_main_test SOURCES e2e_main_test.cpp LIBS vn47p_ui vn47p_test_e2e LABELS pty)
  add_dependencies(e2e_main_test vn47p-sim)
  vn47p_add_test(e2e_line_test SOURCES e2e_line_test.cpp LIBS vn47p_ui vn47p_test_e2e LABELS pty)
  add_dependencies(e2e_line_test vn47p-sim)
  vn47p_add_test(e2e_busy_test SOURCES e2e_busy_test.cpp LIBS vn47p_ui vn47p_test_e2e LABELS pty)
  add_dependencies(e2e_busy_test vn47p-sim)
endif()
