// Preloaded into the tool by an end-to-end row: while WORDFMT_TEST_FAIL_CLOSE is set, closing
// standard output closes it but fails with EIO, as a write deferred by a network file system or
// a quota would.

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int close(int descriptor) {
  const long closed = syscall(SYS_close, descriptor);
  if (closed == 0 && descriptor == STDOUT_FILENO && std::getenv("WORDFMT_TEST_FAIL_CLOSE")) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(closed);
}
