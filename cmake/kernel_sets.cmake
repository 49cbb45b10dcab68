# The kernel sets' units, added by one function so that the fuzzers' core gets the same ones.

# One unit for each set of kernels, built with that set's instruction set; a unit whose set
# the target lacks compiles to nothing, so the list is the same on every target.
set(WORDFMT_KERNEL_SOURCES
  ${PROJECT_SOURCE_DIR}/src/kernels/portable.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/sse2.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/avx2.cpp
  ${PROJECT_SOURCE_DIR}/src/kernels/neon.cpp)
function(wordfmt_add_kernel_sets target)
  target_sources(${target} PRIVATE ${WORDFMT_KERNEL_SOURCES})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/kernels/avx2.cpp
      TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi;-mpopcnt")
  endif()
endfunction()
