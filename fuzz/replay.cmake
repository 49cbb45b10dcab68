# Each fuzz target's seeds, replayed by a plain main, so that they run in ctest with any
# compiler, under the sanitizers when WORDFMT_SANITIZE is on.
foreach(target format_fuzzer reader_fuzzer)
  add_executable(${target}_replay ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target}_replay PRIVATE wordfmt_core)
  add_test(NAME ${target}_seeds
    COMMAND ${target}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()
