#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.hpp"

namespace wordfmt {

text_buffer input_name_as_typed(char** argv) {
  return text_buffer(argv[2]);
}

// Opening a FIFO waits for its writer, and a signal may cut the wait short.
int open_for_reading(const text_buffer& name) {
  return retry_interrupted([&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC); });
}

int standard_input_for_reading() {
  return STDIN_FILENO;
}

bool is_terminal(int descriptor) {
  return isatty(descriptor) == 1;
}

bool wait_to_call_again(int descriptor, direction way, bool& hung_up) {
  if (hung_up) {
    errno = EIO;
    return false;
  }
  const short event = way == direction::input ? POLLIN : POLLOUT;
  pollfd ready{descriptor, event, 0};
  if (retry_interrupted([&] { return poll(&ready, 1, -1); }) < 0) return false;
  if ((ready.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return false;
  }
  hung_up = (ready.revents & event) == 0;
  return true;
}

long write_some(int descriptor, const char* bytes, std::size_t count) {
  return static_cast<long>(::write(descriptor, bytes, count));
}

bool reads_its_own_output(int input) {
  // Opened as descriptor 1, the input is where standard output was missing, not what it writes.
  if (input == STDOUT_FILENO) return false;
  struct stat read_from;
  struct stat written_to;
  if (fstat(input, &read_from) != 0 || fstat(STDOUT_FILENO, &written_to) != 0) return false;
  const bool same = S_ISREG(read_from.st_mode) && read_from.st_dev == written_to.st_dev &&
                    read_from.st_ino == written_to.st_ino;
  return same && lseek(input, 0, SEEK_CUR) < read_from.st_size;
}

void use_binary_standard_streams() {}

std::optional<file_extent> regular_file_extent(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const off_t offset = lseek(descriptor, 0, SEEK_CUR);
  if (offset < 0) return std::nullopt;
  return file_extent{static_cast<std::uint64_t>(offset),
                     static_cast<std::uint64_t>(status.st_size)};
}

long read_at(int descriptor, char* into, std::size_t count, std::uint64_t offset) {
  return retry_interrupted([&] {
    return static_cast<long>(pread(descriptor, into, count, static_cast<off_t>(offset)));
  });
}

std::size_t available_cores() {
#ifdef CPU_COUNT
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? static_cast<std::size_t>(online) : 1;
}

void grow_pipe(int descriptor) {
#ifdef F_SETPIPE_SZ
  constexpr int LARGE_PIPE = 1 << 20;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int size = fcntl(descriptor, F_GETPIPE_SZ);
  if (size >= 0 && size < LARGE_PIPE) fcntl(descriptor, F_SETPIPE_SZ, LARGE_PIPE);
#else
  static_cast<void>(descriptor);
#endif
}

}  // namespace wordfmt
