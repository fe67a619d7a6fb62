# The simulator, driven over pseudo-terminals by a libmodbus master.
vn47p_add_test(sim_test SOURCES sim_test.cpp LIBS PkgConfig::MODBUS vn47p_settings LABELS pty)
target_compile_definitions(sim_test PRIVATE VN47P_SIM_PATH="$<TARGET_FILE:vn47p-sim>")
add_dependencies(sim_test vn47p-sim)
# The command line is also tested in the test process itself.
target_sources(sim_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim/SimOptions.cpp)
target_include_directories(sim_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim)
# The documentation of the options is checked against the command line.
target_compile_definitions(sim_test PRIVATE VN47P_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
