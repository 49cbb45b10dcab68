#pragma once
// The few calls whose form differs between POSIX hosts and Windows; the rest of the tool uses
// only file descriptors and the standard library.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "held_memory.hpp"

namespace wordfmt {

// The name of the input file, argv[2], as the user typed it: on Windows taken from the wide
// command line, as UTF-8, so that any name the file system can hold survives; elsewhere as given.
text_buffer input_name_as_typed(char** argv);

// A descriptor for reading the named file as bytes, or -1 with errno set; the name is as
// input_name_as_typed gives it.
int open_for_reading(const text_buffer& name);

// Standard input, read as bytes.
int standard_input_for_reading();

// Whether output to the descriptor is seen by a person as it is written.
bool is_terminal(int descriptor);

enum class direction { input, output };

// For a call on a non-blocking descriptor that would block: waits until the descriptor is ready
// and says to call again, or false with errno set if it never will be. A descriptor in error
// counts as ready, so the next call says why; `hung_up` carries from one wait to the next, as
// a call that still would block after a hang-up never will do otherwise (a terminal whose other
// side closed): it fails with EIO, as a blocking call there does.
bool wait_to_call_again(int descriptor, direction way, bool& hung_up);

// write(2), with the host's reason for a failure in errno: Windows' C runtime reports a pipe
// closed by its reader as EINVAL.
long write_some(int descriptor, const char* bytes, std::size_t count);

// Whether the input is the very regular file that standard output writes to and still has bytes
// before its end: reading it would read back its own output, growing it without end.
bool reads_its_own_output(int input);

// Calls `call` again for as long as a signal cuts it short; its result, errno set where it failed.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Where a regular file's descriptor stands, and the file's size: nothing for anything else (a
// pipe, a device), or where the host cannot say. 64-bit on every host, as MinGW's off_t is not.
struct file_extent {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t bytes_left() const { return size > offset ? size - offset : 0; }
};
std::optional<file_extent> regular_file_extent(int descriptor);

// Up to `count` bytes from `offset`, safe to call from several threads at once; 0 at the end of
// the file, -1 with errno set on failure. POSIX leaves the descriptor's own offset where it is;
// Windows moves it past the bytes read, so only a file the tool opened itself, whose offset
// nothing else sees, is read this way: a run in pieces never reads standard input.
long read_at(int descriptor, char* into, std::size_t count, std::uint64_t offset);

// The cores this process may run on, which a CPU set given to it (taskset, a container) limits;
// at least 1.
std::size_t available_cores();

// A pipe's reader then drains one large write while the next is formatted, rather than waking
// the writer every 64 KiB: a wake-up is most of the cost of a pipe in a virtual machine. Grows
// the pipe on the descriptor to a mebibyte; anything else, a larger pipe, or a refusal, is left
// as it is.
void grow_pipe(int descriptor);

// Makes standard output and error pass bytes unchanged, so the tool's own line-end
// translation is the only one.
void use_binary_standard_streams();

}  // namespace wordfmt
