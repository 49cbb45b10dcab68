# Language, warnings and sanitizers, in one place so that all of the project's targets build alike.

if(WORDFMT_SANITIZE AND WORDFMT_SANITIZE_THREAD)
  message(FATAL_ERROR "ThreadSanitizer cannot share a build with AddressSanitizer: "
    "turn on one of WORDFMT_SANITIZE and WORDFMT_SANITIZE_THREAD")
endif()
# Either: the build is neither hardened nor packaged, and its tool not measured.
if(WORDFMT_SANITIZE OR WORDFMT_SANITIZE_THREAD)
  set(WORDFMT_ANY_SANITIZER ON)
else()
  set(WORDFMT_ANY_SANITIZER OFF)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Every target of the project, tests included, gets the same warnings and sanitizers.
add_library(wordfmt_options INTERFACE)
target_compile_options(wordfmt_options INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${WORDFMT_WERROR}>:-Werror>)
# The asserts guard the tests' builds: a distribution's build type (Debian's None, say) gets the
# word loop without them, as a Release build does.
target_compile_definitions(wordfmt_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:NDEBUG>)
# 64-bit file offsets and sizes on 32-bit hosts too: without them fstat fails on a file over
# 2 GiB, or with an inode number over 32 bits, and the check that the input is not the output
# would pass it by.
if(NOT WIN32)
  target_compile_definitions(wordfmt_options INTERFACE _FILE_OFFSET_BITS=64)
endif()
# The fuzz targets take the sanitizers whatever WORDFMT_SANITIZE says.
add_library(wordfmt_sanitizers INTERFACE)
target_compile_options(wordfmt_sanitizers INTERFACE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(wordfmt_sanitizers INTERFACE -fsanitize=address,undefined)
if(WORDFMT_SANITIZE)
  target_link_libraries(wordfmt_options INTERFACE wordfmt_sanitizers)
endif()
if(WORDFMT_SANITIZE_THREAD)
  target_compile_options(wordfmt_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(wordfmt_options INTERFACE -fsanitize=thread)
endif()
