# vn47p-sim: the VN47-P module on a pseudo-terminal or a TCP port, answering through libmodbus.
add_executable(vn47p-sim
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimOptions.cpp ${CMAKE_CURRENT_LIST_DIR}/SimOptions.h
  ${CMAKE_CURRENT_LIST_DIR}/PortEntry.cpp ${CMAKE_CURRENT_LIST_DIR}/PortEntry.h
  ${CMAKE_CURRENT_LIST_DIR}/Link.h
  ${CMAKE_CURRENT_LIST_DIR}/PtyPort.cpp ${CMAKE_CURRENT_LIST_DIR}/PtyPort.h
  ${CMAKE_CURRENT_LIST_DIR}/NetPort.cpp ${CMAKE_CURRENT_LIST_DIR}/NetPort.h
  ${CMAKE_CURRENT_LIST_DIR}/ToolLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Simulator.cpp ${CMAKE_CURRENT_LIST_DIR}/Simulator.h)
set_target_properties(vn47p-sim PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_link_libraries(vn47p-sim PRIVATE PkgConfig::MODBUS vn47p_settings util)
