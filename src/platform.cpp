#include "platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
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

// The C runtime opens them in text mode, which would add a CR before every LF.
void use_binary_standard_streams() {
  _setmode(STDOUT_FILENO, _O_BINARY);
  _setmode(STDERR_FILENO, _O_BINARY);
}

#else

int open_for_reading(const char* name) {
  return open(name, O_RDONLY | O_CLOEXEC);
}

bool is_terminal(int descriptor) {
  return isatty(descriptor) == 1;
}

void use_binary_standard_streams() {}

#endif

}  // namespace wordfmt
