// Preloaded into the tool by an end-to-end row: while WORDFMT_TEST_FAIL_FIRST_WRITE is set, the
// first write or pwrite to standard output fails with EIO and writes nothing, and every later one
// goes through, as a device that recovers from a fault would let it.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

enum class failing { no_write, first_write, first_at_the_start, first_after_a_later_one };

// WORDFMT_TEST_FAIL_FIRST_WRITE=at_the_start fails the write at offset 0 whichever thread comes
// first, and =after_a_later_one only once a write further on has gone through: a run at offsets
// then has bytes past its failure to take back.
failing chosen() {
  const char* mode = std::getenv("WORDFMT_TEST_FAIL_FIRST_WRITE");
  if (mode == nullptr) return failing::no_write;
  if (std::strcmp(mode, "at_the_start") == 0) return failing::first_at_the_start;
  if (std::strcmp(mode, "after_a_later_one") == 0) return failing::first_after_a_later_one;
  return failing::first_write;
}

// The threads of a parallel run write at once.
std::atomic<bool> first_write_failed = false;
std::atomic<bool> later_one_written = false;

// Once, whichever call makes it.
bool fails_now() {
  if (first_write_failed.exchange(true)) return false;
  errno = EIO;
  return true;
}

bool waited_for_a_later_one() {
  for (int tries = 0; tries < 2000 && !later_one_written; ++tries) usleep(1000);
  return true;
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  if (descriptor == STDOUT_FILENO && chosen() == failing::first_write && fails_now()) return -1;
  return syscall(SYS_write, descriptor, bytes, count);
}

// A run written at offsets writes with pwrite alone.
extern "C" ssize_t pwrite64(int descriptor, const void* bytes, size_t count, off64_t offset) {
  using call = ssize_t (*)(int, const void*, size_t, off64_t);
  static const auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "pwrite64"));
  const failing mode = descriptor == STDOUT_FILENO ? chosen() : failing::no_write;
  const bool fails =
      mode == failing::first_write || (mode == failing::first_at_the_start && offset == 0) ||
      (mode == failing::first_after_a_later_one && offset == 0 && waited_for_a_later_one());
  if (fails && fails_now()) return -1;
  const ssize_t written = next(descriptor, bytes, count, offset);
  if (written > 0 && offset > 0) later_one_written = true;
  return written;
}

extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset) {
  return pwrite64(descriptor, bytes, count, offset);
}
