# Replays every input the fuzz targets keep (their seeds and the crashes they found) through
# the same entry code, in the ordinary build and under the sanitizer build.
file(GLOB_RECURSE VN47P_REPLAYED CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/regressions/*/* ${PROJECT_SOURCE_DIR}/fuzz/corpus/*/*)
vn47p_add_test(regressions_test
  SOURCES regressions_test.cpp ${PROJECT_SOURCE_DIR}/fuzz/entries.cpp
  LIBS vn47p_link vn47p_device vn47p_serial vn47p_codec vn47p_settings)
target_include_directories(regressions_test PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(regressions_test PRIVATE
  VN47P_REGRESSIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/regressions"
  VN47P_CORPUS_DIR="${PROJECT_SOURCE_DIR}/fuzz/corpus")
# A new kept input changes the glob, which rebuilds the test and so registers a case for it.
set_property(SOURCE regressions_test.cpp APPEND PROPERTY OBJECT_DEPENDS ${VN47P_REPLAYED})
