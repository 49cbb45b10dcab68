// Preloaded into the tool by an end-to-end row: while WORDFMT_TEST_FAIL_FIRST_WRITE is set, the
// first write to standard output fails with EIO and writes nothing, and every later one goes
// through, as a device that recovers from a fault would let it.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<bool> first_write_failed = false;

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  if (descriptor == STDOUT_FILENO && std::getenv("WORDFMT_TEST_FAIL_FIRST_WRITE") != nullptr &&
      !first_write_failed.exchange(true)) {
    errno = EIO;
    return -1;
  }
  return syscall(SYS_write, descriptor, bytes, count);
}
