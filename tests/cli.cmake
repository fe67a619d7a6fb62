# vn47p-cli as a user runs it, against vn47p-sim on pseudo-terminals.
if(TARGET vn47p-cli AND TARGET vn47p-sim)
  vn47p_add_test(cli_test SOURCES cli_test.cpp LIBS vn47p_test_e2e vn47p_settings LABELS pty)
  target_compile_definitions(cli_test PRIVATE VN47P_CLI_PATH="$<TARGET_FILE:vn47p-cli>")
  add_dependencies(cli_test vn47p-cli vn47p-sim)
endif()
