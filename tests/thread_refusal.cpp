// Preloaded into the tool by an end-to-end row: with WORDFMT_TEST_THREADS_ALLOWED=N, the first
// N threads start and every later one is refused with EAGAIN, as a process or thread limit
// refuses them.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> started = 0;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
  using call = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "pthread_create"));
  static const char* const allowed = std::getenv("WORDFMT_TEST_THREADS_ALLOWED");
  if (allowed != nullptr && started.fetch_add(1) >= std::atol(allowed)) return EAGAIN;
  return next(thread, attributes, body, argument);
}
