# The parallel run's threads, checked for so that a host without them still builds a serial tool.

include(CheckCXXSourceCompiles)
if(WORDFMT_PARALLEL AND NOT WIN32)
  set(CMAKE_REQUIRED_LIBRARIES -pthread)
  check_cxx_source_compiles([[
#include <pthread.h>
#include <unistd.h>
void* body(void*) { return nullptr; }
int main() {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  pthread_t thread;
  pthread_create(&thread, nullptr, body, nullptr);
  pthread_join(thread, nullptr);
  char byte;
  return static_cast<int>(pread(0, &byte, 1, 0)) + pthread_cond_broadcast(&changed) +
         pthread_mutex_lock(&mutex);
}]] WORDFMT_HAS_THREADS)
  unset(CMAKE_REQUIRED_LIBRARIES)
endif()
# For every library built from the core's sources, the fuzzers' too.
add_library(wordfmt_threads INTERFACE)
if(WORDFMT_PARALLEL AND WIN32)
  target_compile_definitions(wordfmt_threads INTERFACE WORDFMT_PARALLEL=1)
elseif(WORDFMT_PARALLEL AND WORDFMT_HAS_THREADS)
  find_package(Threads REQUIRED)
  target_link_libraries(wordfmt_threads INTERFACE Threads::Threads)
  target_compile_definitions(wordfmt_threads INTERFACE WORDFMT_PARALLEL=1)
else()
  target_compile_definitions(wordfmt_threads INTERFACE WORDFMT_PARALLEL=0)
endif()
