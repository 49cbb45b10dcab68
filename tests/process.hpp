#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace wordfmt::testing {

// Where the child's standard output goes.
enum class output_target { pipe, dev_full, terminal };

struct process_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + the signal that ended it
};

struct process_options {
  output_target target = output_target::pipe;
  std::string standard_input;  // fed through a pipe, then closed
};

// Runs the command to its end, collecting both outputs whole.
process_result run_process(const std::vector<std::string>& command,
                           const process_options& options = {});

// Starts the command with the given descriptors as its standard input, output and error.
pid_t spawn_process(const std::vector<std::string>& command, int input, int output, int error);

// Waits for the child; its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t child);

// A pseudo-terminal in raw mode, so the bytes read from it are the bytes written to it.
struct terminal_pair {
  int controller = -1;
  int device = -1;
};
terminal_pair open_raw_terminal();

// Splits a command line on blanks; no quoting.
std::vector<std::string> split_command(std::string_view line);

}  // namespace wordfmt::testing
