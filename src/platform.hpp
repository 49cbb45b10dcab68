#pragma once
// The few calls whose form differs between POSIX hosts and Windows; the rest of the tool uses
// only file descriptors and the standard library.
#include <cstddef>
#include <string>

namespace wordfmt {

// The name of the input file, argv[2], as the user typed it: on Windows taken from the wide
// command line, as UTF-8, so that any name the file system can hold survives; elsewhere as given.
std::string input_name_as_typed(char** argv);

// A descriptor for reading the named file as bytes, or -1 with errno set; the name is as
// input_name_as_typed gives it.
int open_for_reading(const std::string& name);

// Standard input, read as bytes.
int standard_input_for_reading();

// Whether output to the descriptor is seen by a person as it is written.
bool is_terminal(int descriptor);

// Wait until a non-blocking descriptor has bytes to read, or takes more; false if it never
// will. A descriptor in error counts as ready: the next call says why.
bool wait_until_readable(int descriptor);
bool wait_until_writable(int descriptor);

// write(2), with the host's reason for a failure in errno: Windows' C runtime reports a pipe
// closed by its reader as EINVAL.
long write_some(int descriptor, const char* bytes, std::size_t count);

// Whether the input is the very regular file that standard output writes to and still has bytes
// before its end: reading it would read back its own output, growing it without end.
bool reads_its_own_output(int input);

// Makes standard output and error pass bytes unchanged, so the tool's own line-end
// translation is the only one.
void use_binary_standard_streams();

}  // namespace wordfmt
