#include "platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif

namespace wordfmt {

#ifdef _WIN32

int open_for_reading(const char* name) {
  return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// A console, rather than any character device: the NUL device is one too.
bool is_terminal(int descriptor) {
  DWORD mode;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &mode) != 0;
}

// Windows hands out no non-blocking descriptors, so a write that would block is a failure.
bool wait_until_writable(int) {
  return false;
}

// The C runtime opens them in text mode, which would add a CR before every LF.
void use_binary_standard_streams() {
  _setmode(STDOUT_FILENO, _O_BINARY);
  _setmode(STDERR_FILENO, _O_BINARY);
}

#else

// Opening a FIFO waits for its writer, and a signal may cut the wait short.
int open_for_reading(const char* name) {
  for (;;) {
    const int descriptor = open(name, O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

bool is_terminal(int descriptor) {
  return isatty(descriptor) == 1;
}

bool wait_until_writable(int descriptor) {
  pollfd ready{descriptor, POLLOUT, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return (ready.revents & (POLLERR | POLLNVAL)) == 0;
    if (errno != EINTR) return false;
  }
}

void use_binary_standard_streams() {}

#endif

}  // namespace wordfmt
