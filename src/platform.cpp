#include "platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// Only after windows.h, whose types it uses.
#include <shellapi.h>
#else
#include <poll.h>
#endif

namespace wordfmt {

#ifdef _WIN32

namespace {

std::string to_utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.pop_back();  // the terminating NUL
  return converted;
}

std::wstring from_utf8(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, converted.data(), size);
  converted.pop_back();
  return converted;
}

}  // namespace

// The narrow argv went through the ANSI code page, which drops what it cannot show.
std::string input_name_as_typed(char** argv) {
  int count = 0;
  wchar_t** const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string name = arguments != nullptr && count > 2 ? to_utf8(arguments[2]) : argv[2];
  LocalFree(arguments);
  return name;
}

int open_for_reading(const std::string& name) {
  return _wopen(from_utf8(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int standard_input_for_reading() {
  _setmode(STDIN_FILENO, _O_BINARY);
  return STDIN_FILENO;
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

std::string input_name_as_typed(char** argv) {
  return argv[2];
}

// Opening a FIFO waits for its writer, and a signal may cut the wait short.
int open_for_reading(const std::string& name) {
  for (;;) {
    const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

int standard_input_for_reading() {
  return STDIN_FILENO;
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
