// Preloaded into the tool by an end-to-end row: with WORDFMT_TEST_FAIL_ALLOCATION=SIZE:N, the
// Nth allocation of exactly SIZE bytes, by malloc, calloc or realloc, fails as when memory runs
// out, and every other one goes through.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

struct failing_allocation {
  std::size_t size = 0;
  long ordinal = 0;
};

// Read once, before the first allocation it could change: getenv allocates nothing.
const failing_allocation& chosen() {
  static const failing_allocation failing = [] {
    failing_allocation parsed;
    if (const char* text = std::getenv("WORDFMT_TEST_FAIL_ALLOCATION")) {
      char* end = nullptr;
      parsed.size = std::strtoull(text, &end, 10);
      if (*end == ':') parsed.ordinal = std::strtol(end + 1, nullptr, 10);
    }
    return parsed;
  }();
  return failing;
}

std::atomic<long> seen = 0;

bool fails(std::size_t size) {
  const failing_allocation& failing = chosen();
  if (failing.ordinal <= 0 || size != failing.size) return false;
  if (seen.fetch_add(1) + 1 != failing.ordinal) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
  return fails(size) ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
  const bool wraps = size != 0 && count > SIZE_MAX / size;
  return !wraps && fails(count * size) ? nullptr : __libc_calloc(count, size);
}

// A failed realloc leaves the block as it was, still its caller's.
extern "C" void* realloc(void* block, std::size_t size) {
  return fails(size) ? nullptr : __libc_realloc(block, size);
}
