# Each fuzz target's seeds, replayed by a plain main, so that they run in ctest with any
# compiler, under the sanitizers when WORDFMT_SANITIZE is on.
foreach(target format_fuzzer reader_fuzzer turn_book_fuzzer)
  add_executable(${target}_replay ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target}_replay PRIVATE wordfmt_core)
  add_test(NAME ${target}_seeds
    COMMAND ${target}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()

# The driver's fuzzer links main in both conventions, with the system calls it wraps; the
# wrapping is GNU ld's, and the memory file Linux's.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  foreach(convention lf crlf)
    wordfmt_add_driver(wordfmt_replay_driver_${convention} ${convention}
      MAIN_NAME wordfmt_main_${convention})
  endforeach()
  add_executable(driver_fuzzer_replay ${CMAKE_CURRENT_LIST_DIR}/driver_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp $<TARGET_OBJECTS:wordfmt_replay_driver_lf>
    $<TARGET_OBJECTS:wordfmt_replay_driver_crlf>)
  target_compile_definitions(driver_fuzzer_replay PRIVATE WORDFMT_VERSION="${PROJECT_VERSION}")
  target_include_directories(driver_fuzzer_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(driver_fuzzer_replay PRIVATE ${WORDFMT_DRIVER_FUZZER_WRAPS})
  target_link_libraries(driver_fuzzer_replay PRIVATE wordfmt_core)
  add_test(NAME driver_fuzzer_seeds
    COMMAND driver_fuzzer_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/driver_fuzzer)

  # The parallel run's fuzzer holds its files in memory files and its output in a pipe.
  add_executable(pieces_fuzzer_replay ${CMAKE_CURRENT_LIST_DIR}/pieces_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_include_directories(pieces_fuzzer_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(pieces_fuzzer_replay PRIVATE wordfmt_core)
  add_test(NAME pieces_fuzzer_seeds
    COMMAND pieces_fuzzer_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/pieces_fuzzer)
endif()
