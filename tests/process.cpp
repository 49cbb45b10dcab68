#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "test_kit.hpp"

namespace wordfmt::testing {

namespace {

// Takes the reason from errno, so it must be called straight after the failed call, before
// anything else can overwrite it.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Close-on-exec keeps the parent's ends out of the child. Otherwise the child would hold the write
// end of its own input and never see it end.
void make_pipe(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
}

// Reads whatever is ready, up to `most` bytes; false once the descriptor has nothing more.
bool read_ready(int descriptor, std::string& into, std::size_t most = 65536) {
  char block[65536];
  const ssize_t count = read(descriptor, block, std::min(most, sizeof block));
  // An interrupted read counts as "more may come": nothing is appended, and the caller polls
  // again.
  if (count < 0 && errno == EINTR) return true;
  if (count <= 0) return false;  // a terminal whose last writer closed reports EIO
  into.append(block, static_cast<std::size_t>(count));
  return true;
}

// Continues after short writes and interruptions, but drops the rest silently on any other error,
// which is what fifo_writer needs when its reader leaves early.
void write_all_or_give_up(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// What each output target is, in one row: how the child's standard output is made, and how
// the test reads it.
struct target_row {
  enum class kind {
    pipe,              // read as it comes
    terminal,          // a raw terminal's device; its controller is read
    hung_up_terminal,  // a terminal's non-blocking controller, its device closed
    device,            // `device`, opened for writing
    unlinked_file,     // read back after the run
    named_file,        // output_path, opened with `named_flags`; read back after the run
    error_pipe,        // the pipe of standard error
    none,              // no descriptor 1 at all
  } made;
  const char* device = nullptr;
  int named_flags = 0;
  // For a pipe: the smallest size, so that the writer blocks and sees short writes as often as
  // it can; the child's end non-blocking; read this much at a time; closed by its reader
  // after this many bytes; never read, and closed once the child waits in poll.
  bool smallest_pipe = false;
  bool nonblocking = false;
  std::size_t read_at_most = 65536;
  std::size_t closed_after = 0;
  bool closed_once_waited_on = false;
  bool size_limited = false;  // the child may grow it only to output_size_limit bytes
};

target_row row_of(output_target target) {
  using kind = target_row::kind;
  switch (target) {
    case output_target::pipe:
      return {.made = kind::pipe};
    case output_target::dev_full:
      return {.made = kind::device, .device = "/dev/full"};
    case output_target::dev_null:
      return {.made = kind::device, .device = "/dev/null"};
    case output_target::terminal:
      return {.made = kind::terminal};
    case output_target::slow_reader:
      return {.made = kind::pipe, .smallest_pipe = true, .read_at_most = 5};
    case output_target::closing_reader:
      return {.made = kind::pipe, .closed_after = CLOSING_READER_TAKES};
    case output_target::size_limited_file:
      return {.made = kind::unlinked_file, .size_limited = true};
    case output_target::nonblocking_slow_reader:
      return {.made = kind::pipe, .smallest_pipe = true, .nonblocking = true, .read_at_most = 5};
    case output_target::shared_with_error:
      return {.made = kind::error_pipe};
    case output_target::closed:
      return {.made = kind::none};
    case output_target::nonblocking_full_then_closed:
      return {.made = kind::pipe,
              .smallest_pipe = true,
              .nonblocking = true,
              .closed_once_waited_on = true};
    case output_target::nonblocking_hung_up_terminal:
      return {.made = kind::hung_up_terminal};
    case output_target::appended_file:
      return {.made = kind::named_file, .named_flags = O_APPEND};
    case output_target::truncated_file:
      return {.made = kind::named_file, .named_flags = O_TRUNC};
  }
  throw std::logic_error("an output target without a row");
}

// 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
constexpr std::size_t NAMED_FILE_LIMIT = std::size_t{64} << 20;

// Whether the child's program is 32-bit (/proc names the loader instead when it was started by
// one, a loader of the same class).
bool runs_32_bit_code(const std::string& process) {
  std::ifstream program(process + "/exe", std::ios::binary);
  char identification[5] = {};
  program.read(identification, sizeof identification);
  return program && identification[4] == 1;  // ELFCLASS32
}

// Whether the child sits in poll: only then has it surely met its descriptor empty or full, as
// a fixed delay cannot promise under valgrind or on a busy machine.
bool waits_in_poll(pid_t child) {
  const std::string process = "/proc/" + std::to_string(child);
  std::ifstream call(process + "/syscall");
  long number = -1;
  call >> number;
#ifdef __x86_64__
  // /proc gives the number of the program's own system call table: an i686 tool run here
  // natively waits in i386's poll, ppoll or ppoll_time64.
  if (runs_32_bit_code(process)) return number == 168 || number == 309 || number == 414;
#endif
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Past this the row goes on without seeing the wait, and can only pass by luck of timing.
constexpr std::chrono::seconds LONGEST_WAIT_FOR_POLL(20);

int open_unlinked_file() {
  char path[] = "/tmp/wordfmt-output-XXXXXX";
  const int descriptor = mkostemp(path, O_CLOEXEC);
  if (descriptor < 0) fail("mkostemp");
  // The name goes at once, but the file lives as long as a descriptor refers to it, so nothing is
  // left behind even if the test dies.
  unlink(path);
  return descriptor;
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& command, int input, int output, int error,
                    const child_settings& settings) {
  std::vector<char*> arguments;
  for (const std::string& argument : command)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> variables = settings.environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    variables.emplace_back(*variable);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    if (dup2(input, 0) < 0 || dup2(error, 2) < 0) _exit(126);
    if (output >= 0 ? dup2(output, 1) < 0 : close(1) != 0) _exit(126);
    signal(SIGPIPE, settings.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (settings.file_size_limit > 0) {
      // Ignored, SIGXFSZ leaves the write to fail with EFBIG, as a full disk would with ENOSPC.
      const rlimit limit{settings.file_size_limit, settings.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_IGN);
    }
    if (settings.address_space_limit > 0) {
      const rlimit limit{settings.address_space_limit, settings.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (settings.cores > 0) {
      cpu_set_t allowed;
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
      std::size_t kept = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (kept < settings.cores) {
          ++kept;
        } else {
          CPU_CLR(cpu, &allowed);
        }
      }
      if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
    }
    execve(arguments[0], arguments.data(), environment.data());
    _exit(127);
  }
  return child;
}

int wait_for_exit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  // A child killed by SIGKILL, signal 9, gives 137, while one that exits with 3 gives 3.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

terminal_pair open_raw_terminal() {
  terminal_pair pair;
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test.
  pair.controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.controller < 0 || grantpt(pair.controller) != 0 || unlockpt(pair.controller) != 0) {
    fail("posix_openpt");
  }
  pair.device = open(ptsname(pair.controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.device < 0) fail("open terminal");
  termios settings{};
  tcgetattr(pair.device, &settings);
  // Raw mode turns off output processing, which could otherwise deliver a written "\n" as "\r\n",
  // and echo.
  cfmakeraw(&settings);
  tcsetattr(pair.device, TCSANOW, &settings);
  return pair;
}

// The child's standard output as the row makes it: the end the child writes, and the one the
// test reads, -1 where the test reads none.
struct output_ends {
  int child = -1;
  int test = -1;
  terminal_pair terminal;
};

output_ends make_output(const target_row& row, const process_options& options, int error) {
  using kind = target_row::kind;
  output_ends ends;
  switch (row.made) {
    case kind::pipe: {
      int pipe_ends[2];
      make_pipe(pipe_ends);
      ends.child = pipe_ends[1];
      ends.test = pipe_ends[0];
      if (row.smallest_pipe && fcntl(ends.test, F_SETPIPE_SZ, 4096) < 0) fail("F_SETPIPE_SZ");
      // The flag belongs to the pipe's end, which the child shares.
      if (row.nonblocking && fcntl(ends.child, F_SETFL, O_NONBLOCK) != 0) fail("O_NONBLOCK");
      break;
    }
    case kind::terminal:
      ends.terminal = open_raw_terminal();
      ends.child = ends.terminal.device;
      ends.test = ends.terminal.controller;
      break;
    case kind::hung_up_terminal:
      // Writes fill the terminal's buffer and then would block, for good: no side reads them.
      ends.terminal = open_raw_terminal();
      close(ends.terminal.device);
      ends.child = ends.terminal.controller;
      if (fcntl(ends.child, F_SETFL, O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
      break;
    case kind::device:
      ends.child = open(row.device, O_WRONLY | O_CLOEXEC);
      if (ends.child < 0) fail("open output device");
      break;
    case kind::unlinked_file:
      ends.child = open_unlinked_file();
      break;
    case kind::named_file:
      // Readable too, so that what it holds afterwards can be read back.
      ends.child =
          open(options.output_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | row.named_flags, 0600);
      if (ends.child < 0) fail("open output file");
      break;
    case kind::error_pipe:
      ends.child = error;
      break;
    case kind::none:
      break;
  }
  return ends;
}

process_result run_process(const std::vector<std::string>& command,
                           const process_options& options) {
  const target_row row = row_of(options.target);
  const bool read_back =
      row.made == target_row::kind::unlinked_file || row.made == target_row::kind::named_file;
  int input[2], error[2];
  make_pipe(input);
  // Feeding must never block: a child whose output is not being read stops reading its input.
  if (fcntl(input[1], F_SETFL, O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
  make_pipe(error);
  const output_ends output = make_output(row, options, error[1]);
  child_settings settings = options.child;
  if (row.size_limited) settings.file_size_limit = options.output_size_limit;
  // A tool that reads its own output grows the file without end: let it fail soon instead.
  if (row.made == target_row::kind::named_file && settings.file_size_limit == 0) {
    settings.file_size_limit = NAMED_FILE_LIMIT;
  }
  if (options.late_nonblocking_input && fcntl(input[0], F_SETFL, O_NONBLOCK) != 0) {
    fail("fcntl O_NONBLOCK");
  }
  int child_input = input[0];
  if (!options.standard_input_path.empty()) {
    child_input = open(options.standard_input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (child_input < 0) fail("open standard input file");
  }
  const pid_t child = spawn_process(command, child_input, output.child, error[1], settings);
  if (child_input != input[0]) close(child_input);
  close(input[0]);
  if (output.test >= 0) close(output.child);
  close(error[1]);

  process_result result;
  std::string_view pending = options.standard_input;
  int feed = input[1];
  if (pending.empty()) {
    close(feed);
    feed = -1;
  }
  const auto previous_sigpipe = signal(SIGPIPE, SIG_IGN);  // a child may stop reading early
  int from_output = output.test, from_error = error[0];
  const auto started = std::chrono::steady_clock::now();
  bool seen_in_poll = false;
  const auto deadline = started + options.deadline;
  bool killed = false;
  const bool waits_for_poll = options.late_nonblocking_input || row.closed_once_waited_on;
  while (feed >= 0 || from_output >= 0 || from_error >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(child, SIGKILL);
      killed = true;
      if (feed >= 0) close(feed);
      feed = -1;
    }
    if (waits_for_poll && !seen_in_poll) {
      seen_in_poll = waits_in_poll(child) ||
                     std::chrono::steady_clock::now() - started > LONGEST_WAIT_FOR_POLL;
    }
    const bool in_a_moment = waits_for_poll && !seen_in_poll;
    if (row.closed_once_waited_on && from_output >= 0 && !in_a_moment) {
      close(from_output);
      from_output = -1;
    }
    const bool feeding = feed >= 0 && !(options.late_nonblocking_input && in_a_moment);
    const bool reading = !row.closed_once_waited_on;
    pollfd watched[3] = {{feeding ? feed : -1, POLLOUT, 0},
                         {reading ? from_output : -1, POLLIN, 0},
                         {from_error, POLLIN, 0}};
    int waited = killed ? -1 : static_cast<int>(std::min<long long>(left.count(), 1000));
    if (in_a_moment) waited = 10;
    if (poll(watched, 3, waited) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (feed >= 0 && watched[0].revents != 0) {
      const ssize_t written = write(feed, pending.data(), pending.size());
      if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
      if (pending.empty() && options.endless_input) pending = options.standard_input;
      if (pending.empty() || (written < 0 && errno != EINTR && errno != EAGAIN)) {
        close(feed);
        feed = -1;
      }
    }
    if (from_output >= 0 && watched[1].revents != 0) {
      std::size_t most = row.read_at_most;
      if (row.closed_after > 0) most = row.closed_after - result.out.size();
      if (!read_ready(from_output, result.out, most) ||
          (row.closed_after > 0 && result.out.size() == row.closed_after)) {
        close(from_output);
        from_output = -1;
      }
    }
    if (from_error >= 0 && watched[2].revents != 0 && !read_ready(from_error, result.err)) {
      close(from_error);
      from_error = -1;
    }
  }
  signal(SIGPIPE, previous_sigpipe);
  result.status = wait_for_exit(child);
  if (read_back) result.out = read_whole(output.child);
  if (output.test < 0 && output.child >= 0 && output.child != error[1]) close(output.child);
  if (row.made == target_row::kind::error_pipe) std::swap(result.out, result.err);
  return result;
}

std::string read_until(int descriptor, std::string_view wanted) {
  std::string seen;
  // 500 waits of 10 ms make 5 seconds of silence, but each read uses up a try too. The result may
  // go past the wanted text or lack it, so callers must check.
  for (int tries = 0; tries < 500 && seen.find(wanted) == std::string::npos; ++tries) {
    pollfd ready{descriptor, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    if (!read_ready(descriptor, seen, 256)) break;
  }
  return seen;
}

fifo_writer::fifo_writer(std::string path, std::string bytes, std::chrono::milliseconds late)
    : path_(std::move(path)) {
  if (mkfifo(path_.c_str(), 0600) != 0) fail("mkfifo");
  thread_ = std::thread([this, path = path_, bytes = std::move(bytes), late] {
    // Its destructor sets the flag on every way out, including the early return when open fails;
    // the destructor of fifo_writer loops until it is set.
    struct on_exit {
      std::atomic<bool>& finished;
      ~on_exit() { finished = true; }
    } mark_finished{finished_};
    std::this_thread::sleep_for(late);
    // A reader that leaves early makes the writes fail with EPIPE rather than end the test.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    // Blocks the signal in this thread alone, leaving the rest of the test process as it was.
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    const int fifo = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0) return;
    const std::string_view all(bytes);
    // Five bytes go out as two and then three.
    write_all_or_give_up(fifo, all.substr(0, all.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_all_or_give_up(fifo, all.substr(all.size() / 2));
    close(fifo);
  });
}

fifo_writer::~fifo_writer() {
  // Opening and closing the read end frees a writer waiting in open; its writes then fail. A
  // late writer may come to open only after one such release, so release until it has gone.
  while (!finished_) {
    // O_NONBLOCK lets this open succeed at once even when no writer is there yet.
    const int release = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) close(release);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

std::vector<std::string> split_command(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while ((start = line.find_first_not_of(' ', start)) != std::string_view::npos) {
    // Without a further blank, find gives npos and min turns it into the end of the line. "a  b "
    // yields "a" and "b"; tabs stay inside words.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.emplace_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

}  // namespace wordfmt::testing
