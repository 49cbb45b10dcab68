#include "held_memory.hpp"

#include <atomic>
#include <cstdlib>

namespace wordfmt {

namespace {

// Set by the driver before any thread starts, read from any.
std::atomic<out_of_memory_handler> handler{nullptr};

void* held_or_ran_out(void* bytes) {
  if (bytes == nullptr) memory_ran_out();
  return bytes;
}

}  // namespace

void set_out_of_memory_handler(out_of_memory_handler chosen) {
  handler.store(chosen);
}

void memory_ran_out() {
  if (const out_of_memory_handler report = handler.load()) report();
  std::abort();
}

// A zero size still asks for a byte, as the C library may answer 0 bytes with null.
void* hold_zeroed(std::size_t count, std::size_t size) {
  return held_or_ran_out(std::calloc(count > 0 ? count : 1, size > 0 ? size : 1));
}

void* rehold(void* bytes, std::size_t size) {
  return held_or_ran_out(std::realloc(bytes, size > 0 ? size : 1));
}

void release(void* bytes) {
  std::free(bytes);
}

}  // namespace wordfmt
