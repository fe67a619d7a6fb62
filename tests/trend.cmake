# 全部读取 and the temperature chart: the chart's data as pure values, the window offscreen over
# the fakes, and end to end against the simulator.
vn47p_add_test(trend_test SOURCES trend_test.cpp LIBS vn47p_ui)
vn47p_add_test(ui_readall_test SOURCES ui_readall_test.cpp LIBS vn47p_ui)
vn47p_add_test(ui_chart_test SOURCES ui_chart_test.cpp LIBS vn47p_ui)

if(TARGET vn47p-sim)
  vn47p_add_test(e2e_readall_test SOURCES e2e_readall_test.cpp LIBS vn47p_ui vn47p_test_e2e LABELS pty)
  add_dependencies(e2e_readall_test vn47p-sim)
endif()
