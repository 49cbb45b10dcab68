#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wordfmt::testing {

// Where the child's standard output goes.
enum class output_target {
  pipe,
  dev_full,
  terminal,
  dev_null,
  slow_reader,        // a pipe of one page, read a few bytes at a time
  closing_reader,     // a pipe closed by its reader after the first CLOSING_READER_TAKES bytes
  size_limited_file,  // a file the child may grow only to output_size_limit bytes
  nonblocking_slow_reader,       // slow_reader, with the child's end non-blocking
  shared_with_error,             // the pipe of standard error, so `out` holds both in order
  closed,                        // no standard output at all
  nonblocking_full_then_closed,  // a non-blocking pipe of one page, never read, closed once the
                                 // child waits in poll
  nonblocking_hung_up_terminal,  // a terminal's non-blocking controller whose device is closed
  appended_file,   // the file at output_path, opened for appending; `out` is all it holds after
  truncated_file,  // the same, emptied as it is opened
};

inline constexpr std::size_t CLOSING_READER_TAKES = 10;

struct process_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + the signal that ended it
};

// What the child starts with besides its descriptors.
struct child_settings {
  std::size_t file_size_limit = 0;      // above 0: writes past it fail with EFBIG
  std::size_t address_space_limit = 0;  // above 0: allocations past it fail
  bool ignore_sigpipe = false;          // a closed pipe then fails writes with EPIPE
  std::size_t cores = 0;  // above 0: the child may run on only that many of the test's CPUs
  std::vector<std::string> environment = {};  // NAME=VALUE added to the test's own
};

struct process_options {
  output_target target = output_target::pipe;
  std::string standard_input = {};  // fed through a pipe, then closed
  bool endless_input = false;       // standard_input fed again and again, until refused
  // The child's end of the input pipe is non-blocking, and nothing is fed until it waits in poll.
  bool late_nonblocking_input = false;
  std::string standard_input_path = {};  // if given, the child reads this file, not the pipe
  std::string output_path = {};          // for appended_file and truncated_file
  std::size_t output_size_limit = 0;     // for size_limited_file
  child_settings child = {};
  // A child still running then is killed, so that a run that never ends fails its test.
  std::chrono::seconds deadline = std::chrono::seconds(120);
};

// Runs the command to its end, collecting both outputs whole.
process_result run_process(const std::vector<std::string>& command,
                           const process_options& options = {});

// Starts the command with the given descriptors as its standard input, output and error; an
// output of -1 starts it without one.
pid_t spawn_process(const std::vector<std::string>& command, int input, int output, int error,
                    const child_settings& settings = {});

// Waits for the child; its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t child);

// A pseudo-terminal in raw mode, so the bytes read from it are the bytes written to it.
struct terminal_pair {
  int controller = -1;
  int device = -1;
};
terminal_pair open_raw_terminal();

// Reads from the descriptor until `wanted` has arrived, or gives up after a few seconds.
std::string read_until(int descriptor, std::string_view wanted);

// A FIFO made at `path` whose writer, once a reader opens it, sends `bytes` in two halves a
// moment apart, so the reader waits on an empty FIFO mid-word, then closes its end.
class fifo_writer {
 public:
  // A writer that comes `late` leaves the reader waiting in open first.
  fifo_writer(std::string path, std::string bytes,
              std::chrono::milliseconds late = std::chrono::milliseconds(0));
  fifo_writer(const fifo_writer&) = delete;
  fifo_writer& operator=(const fifo_writer&) = delete;
  // Waits for the writer, releasing it if no reader ever came or the reader left early.
  ~fifo_writer();

 private:
  std::string path_;
  std::atomic<bool> finished_ = false;
  std::thread thread_;
};

// Splits a command line on blanks; no quoting.
std::vector<std::string> split_command(std::string_view line);

}  // namespace wordfmt::testing
