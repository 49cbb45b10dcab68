#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
// Only after windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.hpp"

namespace wordfmt {

namespace {

// Held for one call, terminating NUL included.
template <typename Character>
class held_string {
 public:
  explicit held_string(int size)
      : characters_(static_cast<Character*>(
            hold_zeroed(static_cast<std::size_t>(size > 0 ? size : 1), sizeof(Character)))) {}
  held_string(const held_string&) = delete;
  held_string& operator=(const held_string&) = delete;
  ~held_string() { release(characters_); }
  Character* get() const { return characters_; }

 private:
  Character* characters_;
};

text_buffer to_utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  const held_string<char> converted(size);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.get(), size, nullptr, nullptr);
  return text_buffer(converted.get());
}

}  // namespace

// The narrow argv went through the ANSI code page, which drops what it cannot show.
text_buffer input_name_as_typed(char** argv) {
  int count = 0;
  wchar_t** const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  text_buffer name =
      arguments != nullptr && count > 2 ? to_utf8(arguments[2]) : text_buffer(argv[2]);
  LocalFree(arguments);
  return name;
}

int open_for_reading(const text_buffer& name) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  const held_string<wchar_t> wide(size);  // empty where the name is no UTF-8: no file opens
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.get(), size);
  return _wopen(wide.get(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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

// Windows hands out no non-blocking descriptors, so a call that would block is a failure.
bool wait_to_call_again(int, direction, bool&) {
  return false;
}

// A pipe whose reader has gone is ERROR_NO_DATA on Windows, ERROR_PIPE_NOT_CONNECTED under
// Wine, and ERROR_BROKEN_PIPE for some; the C runtime maps only the last to EPIPE.
long write_some(int descriptor, const char* bytes, std::size_t count) {
  const int written = _write(descriptor, bytes, static_cast<unsigned>(count));
  if (written < 0) {
    const DWORD reason = GetLastError();
    if (reason == ERROR_NO_DATA || reason == ERROR_PIPE_NOT_CONNECTED ||
        reason == ERROR_BROKEN_PIPE) {
      errno = EPIPE;
    }
  }
  return written;
}

// The file ID, unlike GetFileInformationByHandle, needs no right to read attributes, which a
// handle opened only for writing lacks. Wine gives a handle it was handed by the host a volume
// serial of 0, so a missing serial matches any; there two files of two host file systems with
// one inode number would be taken for one, and refused.
bool reads_its_own_output(int input) {
  if (input == STDOUT_FILENO) return false;
  const HANDLE input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(input));
  const HANDLE output_handle = reinterpret_cast<HANDLE>(_get_osfhandle(STDOUT_FILENO));
  if (GetFileType(input_handle) != FILE_TYPE_DISK) return false;
  FILE_ID_INFO read_from;
  FILE_ID_INFO written_to;
  if (!GetFileInformationByHandleEx(input_handle, FileIdInfo, &read_from, sizeof read_from) ||
      !GetFileInformationByHandleEx(output_handle, FileIdInfo, &written_to, sizeof written_to)) {
    return false;
  }
  const bool same_volume = read_from.VolumeSerialNumber == written_to.VolumeSerialNumber ||
                           read_from.VolumeSerialNumber == 0 || written_to.VolumeSerialNumber == 0;
  const bool same = same_volume && std::memcmp(&read_from.FileId, &written_to.FileId,
                                               sizeof read_from.FileId) == 0;
  return same && _telli64(input) < _filelengthi64(input);
}

// The C runtime opens them in text mode, which would add a CR before every LF.
void use_binary_standard_streams() {
  _setmode(STDOUT_FILENO, _O_BINARY);
  _setmode(STDERR_FILENO, _O_BINARY);
}

// fstat and lseek, with MinGW's 32-bit off_t, fail past 2 GiB.
std::optional<file_extent> regular_file_extent(int descriptor) {
  struct _stat64 status;
  if (_fstat64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    return std::nullopt;
  }
  const __int64 offset = _lseeki64(descriptor, 0, SEEK_CUR);
  if (offset < 0) return std::nullopt;
  return file_extent{static_cast<std::uint64_t>(offset),
                     static_cast<std::uint64_t>(status.st_size)};
}

// The handle _wopen made is synchronous: ReadFile reads at the OVERLAPPED's offset and returns
// once the bytes are there, and threads that read at once are served one after the other. It
// leaves the handle's file pointer past the bytes read, which read_at allows only for a file
// the tool opened itself. At the end of the file it fails with ERROR_HANDLE_EOF, where a read
// without an OVERLAPPED would read 0 bytes.
long read_at(int descriptor, char* into, std::size_t count, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), into, wanted, &got, &at)) {
    return static_cast<long>(got);
  }
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}

std::size_t available_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  std::size_t count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

// Windows pipes take a size only when they are made.
void grow_pipe(int) {}

}  // namespace wordfmt
