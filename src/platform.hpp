#pragma once
// The few calls whose form differs between POSIX hosts and Windows; the rest of the tool uses
// only file descriptors and the standard library.
namespace wordfmt {

// A descriptor for reading the named file as bytes, or -1 with errno set.
int open_for_reading(const char* name);

// Whether output to the descriptor is seen by a person as it is written.
bool is_terminal(int descriptor);

// Waits until a non-blocking descriptor takes more bytes; false if it never will.
bool wait_until_writable(int descriptor);

// Makes standard output and error pass bytes unchanged, so the tool's own line-end
// translation is the only one.
void use_binary_standard_streams();

}  // namespace wordfmt
