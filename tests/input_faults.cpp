// Preloaded into the tool by an end-to-end row, to make what happens to a file while it is read
// happen at a chosen byte: with WORDFMT_TEST_INPUT_ENDS_AT=N, a read at an offset up to N gets
// no byte from N on, as if the file had shrunk to N just then, while reads that start past N
// find the bytes there, as pieces read before it shrank did; with WORDFMT_TEST_INPUT_FAILS_AT=N,
// such a read of byte N fails with EIO. Only the reads at offsets, which a run in pieces makes,
// are changed.

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

long long offset_from(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoll(value) : -1;
}

}  // namespace

extern "C" ssize_t pread64(int descriptor, void* into, size_t count, off64_t offset) {
  using call = ssize_t (*)(int, void*, size_t, off64_t);
  static const auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "pread64"));
  static const long long ends_at = offset_from("WORDFMT_TEST_INPUT_ENDS_AT");
  static const long long fails_at = offset_from("WORDFMT_TEST_INPUT_FAILS_AT");
  const long long fault = ends_at >= 0 ? ends_at : fails_at;
  if (fault >= 0 && offset <= fault && static_cast<long long>(offset + count) > fault) {
    if (offset == fault) {
      if (ends_at >= 0) return 0;
      errno = EIO;
      return -1;
    }
    count = static_cast<size_t>(fault - offset);
  }
  return next(descriptor, into, count, offset);
}

extern "C" ssize_t pread(int descriptor, void* into, size_t count, off_t offset) {
  return pread64(descriptor, into, count, offset);
}
