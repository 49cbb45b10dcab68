// The whole tool as a process runs it: main itself, built once in each convention with its name
// changed, called with arguments the fuzz input chooses, over a file that a memory file holds.
// The program is linked with read, write, poll, close, open, isatty, fstat, lseek and _exit
// wrapped: while a run is active they keep descriptors 1 and 2 in memory, serve the file, fail
// the calls the input names, and bring _exit back here. Standard output must be a prefix of the
// fault-free output that the reference formatter and the test kit's split give, all of it unless a
// write failed; standard error must hold exactly the messages the faults call for, after the
// output; the status must be 0 only when nothing failed, 1 otherwise.
//
// Input layout: four header bytes, the faults, then the format argument up to the first NUL and
// the file's data after it.
//   byte 0: bit 0 crlf; bit 1 standard output a terminal; bits 2-3 the file argument (the memory
//           file's path, "-", a path that names nothing, a directory); bits 4-6 the arguments
//           (0-3 the format and the file, 4 the same with standard output that very file, 5
//           none, 6 the format alone, 7 a third after them).
//   byte 1: below 0xe0 the data is the file as it is. From 0xe0 on, bits 0-3 choose the file's
//           length from FILE_LENGTHS, and the data is repeated up to it; with bit 4, the data up
//           to its last whitespace byte stands once, before the rest repeated. A long file costs
//           milliseconds, so it takes an eighth of the headers.
//   byte 2: bits 0-3 cut every read, bits 4-7 every write, to a length from CUT_LENGTHS
//           (0: none), for the first BACKGROUND_CALLS calls of the run.
//   byte 3: bits 0-2 the count of faults that follow, three bytes each: the class of call it
//           hits (read, write, poll, close, open, or any), the index of the call in that class,
//           and what it does: bits 0-1 the kind (a cut to bits 2-7 + 1 bytes, EINTR, EAGAIN,
//           the error ERRORS[bits 2-4]), where the call has it; the first fault that names a
//           call is the one it meets. A poll has them as its own: POLLERR and the next call's
//           error ERRORS[bits 2-4] for a cut, POLLNVAL for EAGAIN.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected_help.hpp"
#include "reference_format.hpp"
#include "test_kit.hpp"
#include "text_convention.hpp"
#include "translate_format.hpp"

extern "C" {
ssize_t __real_read(int descriptor, void* into, std::size_t count);
ssize_t __real_write(int descriptor, const void* bytes, std::size_t count);
int __real_poll(pollfd* descriptors, nfds_t count, int timeout);
int __real_close(int descriptor);
// With 64-bit file offsets, which the build asks for, glibc's headers name these three open64,
// fstat64 and lseek64, on every word size.
int __real_open64(const char* path, int flags, ...);
int __real_isatty(int descriptor);
int __real_fstat64(int descriptor, struct stat* status);
off_t __real_lseek64(int descriptor, off_t offset, int whence);
[[noreturn]] void __real__exit(int status);
}

int wordfmt_main_lf(int argc, char** argv);
int wordfmt_main_crlf(int argc, char** argv);

namespace {

using namespace wordfmt;
using namespace wordfmt::reference;

// The run in progress, if any: only its thread's calls are the tool's.
thread_local bool run_active = false;

[[noreturn]] void fail(const char* what) {
  run_active = false;  // so the report reaches the real standard error
  std::fprintf(stderr, "driver_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

enum class call_class : std::uint8_t { read, write, poll, close, open, any };
constexpr std::size_t CALL_CLASSES = 6;

enum class fault_kind : std::uint8_t { cut, interrupt, would_block, error };

struct fault {
  call_class target;
  std::uint8_t index;
  std::uint8_t code;

  fault_kind kind() const { return static_cast<fault_kind>(code & 3); }
  std::size_t cut_length() const { return (code >> 2) + 1u; }
  int error() const;
};

constexpr std::array<int, 8> ERRORS = {EIO, ENOSPC, EPIPE, EBADF, EFBIG, EDQUOT, ENOMEM, EINVAL};
int fault::error() const {
  return ERRORS[(code >> 2) & 7];
}

constexpr std::array<std::size_t, 16> CUT_LENGTHS = {
    0, 1, 2, 3, 7, 13, 64, 100, 511, 512, 4095, 4096, 4097, 8192, 32768, 65535};
// The read block's edges from both sides, the output buffer's filled once and twice, and the
// word capacity and one byte past it; the reader's fuzzer takes the capacity's other edges.
constexpr std::array<std::size_t, 16> FILE_LENGTHS = {
    511,   4097,  8191,  16384,  32769,  65535,  65536,   65537,
    70000, 98304, 98305, 131071, 131073, 140000, 1048576, 1048577};
constexpr unsigned char LONG_FILE_HEADER = 0xe0;
constexpr std::size_t BACKGROUND_CALLS = 4096;
constexpr std::size_t MOST_FAULTS = 7;
// Standard output is a disk of this size; a larger output ends with ENOSPC.
constexpr std::size_t OUTPUT_CAPACITY = std::size_t{256} << 10;
constexpr std::size_t LONGEST_WORD = 1048576;

enum class file_argument : std::uint8_t { memory_path, standard_input, missing, directory };

// One run, as the fuzz input describes it.
struct run_case {
  text_convention convention = text_convention::lf;
  bool terminal = false;
  file_argument file = file_argument::memory_path;
  int argument_count = 2;
  bool output_is_input = false;
  std::size_t file_length = 0;
  bool first_words_once = false;
  std::size_t read_cut = 0;
  std::size_t write_cut = 0;
  std::array<fault, MOST_FAULTS> faults{};
  std::size_t fault_count = 0;
  std::string format;
  std::string_view data;
};

int argument_count_of(unsigned choice) {
  if (choice < 5) return 2;  // 4 with standard output the file itself
  return choice == 5 ? 0 : choice == 6 ? 1 : 3;
}

run_case parse_input(std::string_view input) {
  std::array<unsigned char, 4> header{};
  for (std::size_t at = 0; at < header.size() && at < input.size(); ++at) {
    header[at] = static_cast<unsigned char>(input[at]);
  }
  input.remove_prefix(std::min(input.size(), header.size()));
  run_case run;
  run.convention = (header[0] & 1) != 0 ? text_convention::crlf : text_convention::lf;
  run.terminal = (header[0] & 2) != 0;
  run.file = static_cast<file_argument>((header[0] >> 2) & 3);
  run.argument_count = argument_count_of((header[0] >> 4) & 7);
  run.output_is_input = ((header[0] >> 4) & 7) == 4;
  if (header[1] >= LONG_FILE_HEADER) {
    run.file_length = FILE_LENGTHS[header[1] & 15];
    run.first_words_once = (header[1] & 0x10) != 0;
  }
  run.read_cut = CUT_LENGTHS[header[2] & 15];
  run.write_cut = CUT_LENGTHS[header[2] >> 4];
  for (std::size_t count = header[3] & 7; run.fault_count < count && input.size() >= 3;) {
    run.faults[run.fault_count++] = {
        static_cast<call_class>(static_cast<unsigned char>(input[0]) % CALL_CLASSES),
        static_cast<std::uint8_t>(input[1]), static_cast<std::uint8_t>(input[2])};
    input.remove_prefix(3);
  }
  const std::size_t format_end = std::min(input.find('\0'), input.size());
  run.format = std::string(input.substr(0, format_end));
  run.data = input.substr(std::min(format_end + 1, input.size()));
  return run;
}

// The file's bytes: the data as it is, or repeated to the length asked for, its first words once
// when asked. Kept in one string, so a long file is not allocated afresh every run.
const std::string& file_bytes(const run_case& run) {
  static std::string bytes;
  bytes.assign(run.data);
  if (run.file_length == 0) return bytes;
  const std::size_t last_space = run.data.find_last_of(" \t\n\v\f\r");
  const std::size_t once =
      run.first_words_once && last_space != std::string_view::npos ? last_space + 1 : 0;
  const std::string_view piece = run.data.substr(once);
  bytes.resize(once);
  if (piece.empty()) return bytes;
  bytes.append(piece);
  // Doubling the repeated part: a one-byte piece would take a megabyte of appends.
  while (bytes.size() < run.file_length) {
    bytes.append(bytes, once, std::min(bytes.size() - once, run.file_length - bytes.size()));
  }
  bytes.resize(run.file_length);
  return bytes;
}

// One of the standard streams, in memory.
struct stream_capture {
  std::string bytes;
  bool awaiting_poll = false;  // a write would block, so the next call must be a poll
  int pending_error = 0;       // of the next write, after a poll that saw POLLERR
};

// What the wrapped calls saw of the run, for the oracle.
struct run_record {
  const run_case* run = nullptr;
  std::array<unsigned, CALL_CLASSES> calls{};
  std::size_t background_calls = 0;
  int input = -1;  // the descriptor the tool reads its file from
  std::vector<int> opened;
  int open_result = 0;
  std::uint64_t delivered = 0;
  int read_error = 0;
  bool read_ended = false;
  bool mark_read = false;
  bool input_awaiting_poll = false;
  int input_pending_error = 0;
  stream_capture output;
  stream_capture errors;
  std::optional<std::size_t> output_at_first_message;
  int output_error = 0;  // the errno the tool must report for standard output
  bool write_failed = false;
  int output_closes = 0;
  bool output_closed = false;
  std::jmp_buf at_exit;
  int exit_status = 0;
  bool ended_at_once = false;
};

run_record record;
int memory_file = -1;

// The fault that the next call of the class meets, if any.
std::optional<fault> next_fault(call_class target) {
  const unsigned index = record.calls[static_cast<std::size_t>(target)]++;
  const unsigned any_index = record.calls[static_cast<std::size_t>(call_class::any)]++;
  for (std::size_t at = 0; at < record.run->fault_count; ++at) {
    const fault& candidate = record.run->faults[at];
    if ((candidate.target == target && candidate.index == index) ||
        (candidate.target == call_class::any && candidate.index == any_index)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::size_t background_cut(std::size_t count, std::size_t cut) {
  if (cut == 0 || record.background_calls >= BACKGROUND_CALLS) return count;
  ++record.background_calls;
  return std::min(count, cut);
}

ssize_t fail_with(int error) {
  errno = error;
  return -1;
}

// Meets the fault the input chose for this read or write, if any: a cut shortens `count` and
// the call goes on; EINTR and EAGAIN end it; an error ends it as `on_error` says.
template <typename OnError>
std::optional<ssize_t> meet_fault(call_class target, std::size_t& count, bool& awaiting_poll,
                                  OnError on_error) {
  const std::optional<fault> chosen = next_fault(target);
  if (!chosen) return std::nullopt;
  switch (chosen->kind()) {
    case fault_kind::cut:
      count = std::min(count, chosen->cut_length());
      return std::nullopt;
    case fault_kind::interrupt:
      return fail_with(EINTR);
    case fault_kind::would_block:
      awaiting_poll = true;
      return fail_with(EAGAIN);
    case fault_kind::error:
      return on_error(chosen->error());
  }
  return std::nullopt;
}

ssize_t read_input(int descriptor, void* into, std::size_t count) {
  check(descriptor == record.input, "a read of a descriptor other than the input");
  check(record.read_error == 0 && !record.read_ended, "a read after the input ended or failed");
  check(!record.mark_read, "a read after a Ctrl-Z ended the input");
  check(!record.input_awaiting_poll, "a read again after EAGAIN without waiting in poll");
  if (record.input_pending_error != 0) {
    record.read_error = record.input_pending_error;
    return fail_with(record.read_error);
  }
  const auto read_fails = [](int error) -> std::optional<ssize_t> {
    record.read_error = error;
    return fail_with(error);
  };
  if (const auto ended =
          meet_fault(call_class::read, count, record.input_awaiting_poll, read_fails)) {
    return *ended;
  }
  count = background_cut(count, record.run->read_cut);
  const ssize_t got = descriptor == STDIN_FILENO
                          ? pread(memory_file, into, count, static_cast<off_t>(record.delivered))
                          : __real_read(descriptor, into, count);
  if (got < 0) {
    record.read_error = errno;
    return -1;
  }
  record.delivered += static_cast<std::uint64_t>(got);
  record.read_ended = got == 0;
  record.mark_read = record.run->convention == text_convention::crlf &&
                     std::memchr(into, END_OF_FILE_MARK, static_cast<std::size_t>(got)) != nullptr;
  return got;
}

void output_fails(int error) {
  if (!record.write_failed) record.output_error = error;
  record.write_failed = true;
}

// Standard output: a disk of OUTPUT_CAPACITY bytes.
ssize_t write_output(const char* bytes, std::size_t count) {
  stream_capture& output = record.output;
  check(!record.output_closed, "a write to standard output after it was closed");
  check(!record.write_failed, "a write to standard output after a failed one");
  check(!output.awaiting_poll, "a write again after EAGAIN without waiting in poll");
  if (output.pending_error != 0) {
    output_fails(output.pending_error);
    return fail_with(output.pending_error);
  }
  const auto write_fails = [](int error) -> std::optional<ssize_t> {
    output_fails(error);
    return fail_with(error);
  };
  if (const auto ended = meet_fault(call_class::write, count, output.awaiting_poll, write_fails)) {
    return *ended;
  }
  count = background_cut(count, record.run->write_cut);
  const std::size_t room = OUTPUT_CAPACITY - output.bytes.size();
  if (room == 0) {
    output_fails(ENOSPC);
    return fail_with(ENOSPC);
  }
  count = std::min(count, room);
  output.bytes.append(bytes, count);
  return static_cast<ssize_t>(count);
}

// Standard error rides out the faults it can, and fails none: the messages are the check.
ssize_t write_errors(const char* bytes, std::size_t count) {
  stream_capture& errors = record.errors;
  check(!errors.awaiting_poll, "a write again after EAGAIN without waiting in poll");
  const auto rides_out = [](int) -> std::optional<ssize_t> { return std::nullopt; };
  if (const auto ended = meet_fault(call_class::write, count, errors.awaiting_poll, rides_out)) {
    return *ended;
  }
  count = background_cut(count, record.run->write_cut);
  if (!record.output_at_first_message) record.output_at_first_message = record.output.bytes.size();
  errors.bytes.append(bytes, count);
  return static_cast<ssize_t>(count);
}

// An output's wait; standard error's fails in no way, as the message would be lost.
int poll_stream(pollfd& ready) {
  stream_capture& stream = ready.fd == STDOUT_FILENO ? record.output : record.errors;
  check((ready.events & POLLOUT) != 0, "a wait on an output for other than room to write");
  const std::optional<fault> chosen = next_fault(call_class::poll);
  if (chosen && chosen->kind() == fault_kind::interrupt) return static_cast<int>(fail_with(EINTR));
  stream.awaiting_poll = false;
  ready.revents = POLLOUT;
  if (!chosen || ready.fd != STDOUT_FILENO) return 1;
  switch (chosen->kind()) {
    case fault_kind::error:
      output_fails(chosen->error());
      return static_cast<int>(fail_with(chosen->error()));
    case fault_kind::cut:
      ready.revents |= POLLERR;
      stream.pending_error = chosen->error();
      break;
    case fault_kind::would_block:
      ready.revents = POLLNVAL;
      output_fails(EBADF);
      break;
    case fault_kind::interrupt:
      break;
  }
  return 1;
}

int poll_input(pollfd& ready) {
  check((ready.events & POLLIN) != 0, "a wait on the input for other than bytes to read");
  const std::optional<fault> chosen = next_fault(call_class::poll);
  if (chosen && chosen->kind() == fault_kind::interrupt) return static_cast<int>(fail_with(EINTR));
  record.input_awaiting_poll = false;
  ready.revents = POLLIN;
  if (!chosen) return 1;
  switch (chosen->kind()) {
    case fault_kind::error:
      record.read_error = chosen->error();
      return static_cast<int>(fail_with(chosen->error()));
    case fault_kind::cut:
      ready.revents |= POLLERR;
      record.input_pending_error = chosen->error();
      break;
    case fault_kind::would_block:
      ready.revents = POLLNVAL;
      record.read_error = EBADF;
      break;
    case fault_kind::interrupt:
      break;
  }
  return 1;
}

int close_output() {
  ++record.output_closes;
  record.output_closed = true;
  const std::optional<fault> chosen = next_fault(call_class::close);
  if (!chosen || chosen->kind() != fault_kind::error) return 0;
  // Closing a closed descriptor is no failure of the output.
  if (chosen->error() != EBADF) record.output_error = chosen->error();
  return static_cast<int>(fail_with(chosen->error()));
}

// The input's close may fail too: nothing is left to report on a file only read.
int close_input(int descriptor) {
  const std::optional<fault> chosen = next_fault(call_class::close);
  if (descriptor != STDIN_FILENO) {
    check(std::erase(record.opened, descriptor) == 1, "a close of a descriptor the tool never had");
    __real_close(descriptor);
  }
  if (chosen && chosen->kind() == fault_kind::error) return static_cast<int>(fail_with(EIO));
  return 0;
}

}  // namespace

extern "C" {

ssize_t __wrap_read(int descriptor, void* into, std::size_t count) {
  if (!run_active) return __real_read(descriptor, into, count);
  return read_input(descriptor, into, count);
}

ssize_t __wrap_write(int descriptor, const void* bytes, std::size_t count) {
  if (!run_active || (descriptor != STDOUT_FILENO && descriptor != STDERR_FILENO)) {
    return __real_write(descriptor, bytes, count);
  }
  const char* const text = static_cast<const char*>(bytes);
  return descriptor == STDOUT_FILENO ? write_output(text, count) : write_errors(text, count);
}

int __wrap_poll(pollfd* descriptors, nfds_t count, int timeout) {
  if (!run_active) return __real_poll(descriptors, count, timeout);
  check(count == 1, "a wait on other than one descriptor");
  if (descriptors->fd == STDOUT_FILENO || descriptors->fd == STDERR_FILENO) {
    return poll_stream(*descriptors);
  }
  check(descriptors->fd == record.input, "a wait on a descriptor other than the input");
  return poll_input(*descriptors);
}

int __wrap_close(int descriptor) {
  if (!run_active) return __real_close(descriptor);
  check(descriptor != STDERR_FILENO, "standard error closed");
  if (descriptor == STDOUT_FILENO) return close_output();
  check(descriptor == record.input, "a close of a descriptor other than the input");
  return close_input(descriptor);
}

int __wrap_open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    std::va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (!run_active) return __real_open64(path, flags, mode);
  check((flags & O_ACCMODE) == O_RDONLY, "an open for other than reading");
  if (const std::optional<fault> chosen = next_fault(call_class::open)) {
    if (chosen->kind() == fault_kind::interrupt) return static_cast<int>(fail_with(EINTR));
    if (chosen->kind() == fault_kind::error) {
      record.open_result = -1;
      return static_cast<int>(fail_with(chosen->error()));
    }
  }
  record.open_result = __real_open64(path, flags, mode);
  if (record.open_result >= 0) {
    record.opened.push_back(record.open_result);
    record.input = record.open_result;
  }
  return record.open_result;
}

// Standard output is a pipe, or the very file the input reads, as the input asks; "-" is the
// memory file, read up to where the reads served it.
int __wrap_fstat64(int descriptor, struct stat* status) {
  if (!run_active || (descriptor != STDOUT_FILENO && descriptor != STDIN_FILENO)) {
    return __real_fstat64(descriptor, status);
  }
  const int input = record.input == STDIN_FILENO ? memory_file : record.input;
  if (descriptor == STDIN_FILENO) return __real_fstat64(memory_file, status);
  if (record.run->output_is_input && input >= 0) return __real_fstat64(input, status);
  *status = {};
  status->st_mode = S_IFIFO | 0600;
  return 0;
}

off_t __wrap_lseek64(int descriptor, off_t offset, int whence) {
  if (!run_active || descriptor != STDIN_FILENO) return __real_lseek64(descriptor, offset, whence);
  check(offset == 0 && whence == SEEK_CUR, "standard input moved");
  return static_cast<off_t>(record.delivered);
}

int __wrap_isatty(int descriptor) {
  if (!run_active || descriptor != STDOUT_FILENO) return __real_isatty(descriptor);
  if (record.run->terminal) return 1;
  errno = ENOTTY;
  return 0;
}

[[noreturn]] void __wrap__exit(int status) {
  if (!run_active) __real__exit(status);
  record.exit_status = status;
  record.ended_at_once = true;
  std::longjmp(record.at_exit, 1);
}

}  // extern "C"

namespace {

using testing::EXPECTED_HELP_TEXT;

std::string file_name(const run_case& run) {
  switch (run.file) {
    case file_argument::memory_path:
      return "/proc/self/fd/" + std::to_string(memory_file);
    case file_argument::standard_input:
      return "-";
    case file_argument::missing:
      return "/dev/null/wordfmt-input";
    case file_argument::directory:
      return "/";
  }
  return "";
}

void write_memory_file(const std::string& bytes) {
  check(ftruncate(memory_file, static_cast<off_t>(bytes.size())) == 0, "memory file not sized");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written =
        pwrite(memory_file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    check(written > 0, "memory file not written");
    done += static_cast<std::size_t>(written);
  }
}

// The frame that _exit jumps back to: it holds nothing that a jump could clobber, and main's
// frame, the one skipped, nothing to destroy.
int call_main(int (*main_of_run)(int, char**), int argc, char** argv) {
  if (setjmp(record.at_exit) != 0) return record.exit_status;
  return main_of_run(argc, argv);
}

// A fresh record, the captures keeping their room from run to run.
void reset_record(const run_case& run) {
  std::string output = std::move(record.output.bytes);
  std::string errors = std::move(record.errors.bytes);
  record = run_record{};
  output.clear();
  errors.clear();
  record.output.bytes = std::move(output);
  record.errors.bytes = std::move(errors);
  record.run = &run;
}

// The tool's main in the run's convention, its arguments, and what the wrapped calls saw.
int run_tool(const run_case& run, const std::string& name) {
  reset_record(run);
  record.input = run.file == file_argument::standard_input ? STDIN_FILENO : -1;
  std::string program = "wordfmt";
  std::string format = run.format;
  std::string file = name;
  std::string extra = "extra";
  std::array<char*, 5> argv{};
  const std::array<char*, 4> arguments = {program.data(), format.data(), file.data(), extra.data()};
  std::copy_n(arguments.begin(), run.argument_count + 1, argv.begin());
  const std::new_handler handler = std::get_new_handler();
  run_active = true;
  const int status =
      call_main(run.convention == text_convention::crlf ? wordfmt_main_crlf : wordfmt_main_lf,
                run.argument_count + 1, argv.data());
  run_active = false;
  std::set_new_handler(handler);  // the tool's handler flushes a writer now gone
  for (const int descriptor : record.opened) __real_close(descriptor);
  return status;
}

// The six whitespace bytes: space and \t through \r.
bool is_space(char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The bytes the convention reads: in crlf, none from the first Ctrl-Z on, and no CR. Valid until
// the next call.
std::string_view convention_view(std::string_view data, text_convention convention) {
  if (convention == text_convention::lf) return data;
  static std::string kept;
  kept.clear();
  data = data.substr(0, data.find(END_OF_FILE_MARK));
  while (!data.empty()) {
    const std::size_t carriage_return = std::min(data.find('\r'), data.size());
    kept.append(data.substr(0, carriage_return));
    data.remove_prefix(std::min(carriage_return + 1, data.size()));
  }
  return kept;
}

// The oracle's own loops over a long file run unchecked and untraced: a megabyte of bytes would
// otherwise cost more than the run itself. Their reads stay within the views they are given.
#if defined(__clang__)
#define UNTRACED_LOOP __attribute__((no_sanitize("address", "coverage")))
#else
#define UNTRACED_LOOP
#endif

// The test kit's split over views of the bytes: a megabyte word costs no copy.
UNTRACED_LOOP void words_in(std::string_view view, std::vector<std::string_view>& words) {
  words.clear();
  // Nothing inlined runs here, as the callee would be traced: the view's size is taken once.
  const char* const bytes = view.data();
  const std::size_t size = view.size();
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < size; ++at) {
    const char byte = bytes[at];
    const bool space = byte == ' ' || (byte >= '\t' && byte <= '\r');
    if (space && in_word) words.emplace_back(bytes + start, at - start);
    if (!space && !in_word) start = at;
    in_word = !space;
  }
  if (in_word) words.emplace_back(bytes + start, size - start);
}

// Short data is split by the test kit too, which checks the split that the long data relies on.
constexpr std::size_t LONGEST_DOUBLE_SPLIT = 4096;

// Valid until the next call; kept in one vector, so a long file's words cost no fresh pages.
const std::vector<std::string_view>& reference_split(std::string_view data,
                                                     text_convention convention) {
  static std::vector<std::string_view> words;
  words_in(convention_view(data, convention), words);
  if (data.size() <= LONGEST_DOUBLE_SPLIT) {
    const std::vector<std::string> kit_words = testing::reference_words(data, convention);
    check(std::equal(words.begin(), words.end(), kit_words.begin(), kit_words.end()),
          "the split over views differs from the test kit's");
  }
  return words;
}

std::string line(text_convention convention, const std::string& text) {
  return testing::in_test_convention(convention, text);
}

// What the run must have written and returned, given where its faults fell.
struct expected_run {
  std::string output;
  std::string errors;
  bool at_once = false;
  bool help = false;
};

// The words the reader hands out before it stops, and the message it stops with, if any.
struct expected_words {
  const std::vector<std::string_view>& words;
  std::size_t handed = 0;
  std::string message;
};

expected_words words_of(const std::string& bytes, const std::string& name,
                        text_convention convention) {
  const std::string_view data =
      record.read_error != 0 ? std::string_view(bytes).substr(0, record.delivered) : bytes;
  expected_words expected{reference_split(data, convention), 0, {}};
  const auto too_long =
      std::find_if(expected.words.begin(), expected.words.end(),
                   [](std::string_view word) { return word.size() > LONGEST_WORD; });
  if (too_long != expected.words.end()) {
    expected.handed = static_cast<std::size_t>(too_long - expected.words.begin());
    expected.message = line(convention, "A word in " + name + " is longer than 1048576 bytes\n");
    return expected;
  }
  expected.handed = expected.words.size();
  if (record.read_error != 0) {
    // The word that the failed read cut short is not handed out.
    const std::string_view view = convention_view(data, convention);
    if (!view.empty() && !is_space(view.back())) --expected.handed;
    expected.message =
        line(convention, "Unable to read " + name + ": " + std::strerror(record.read_error) + "\n");
  }
  return expected;
}

// A word's output already in the expected text, where a repeated file's words come again.
struct formatted_word {
  std::string_view word;
  std::size_t at = 0;
  std::size_t length = 0;
};

// The output of the words through the format, kept up to one byte past the disk's size. The
// last few words' outputs are copied rather than formatted again: a repeated piece's words
// repeat.
void output_of(std::string_view format, const std::vector<std::string_view>& words,
               std::size_t count, text_convention convention, std::string& text) {
  text.clear();
  reference_output out{0, &text, OUTPUT_CAPACITY + 1};
  std::array<formatted_word, 8> recent{};
  std::size_t next_recent = 0;
  for (std::size_t index = 0; index < count && text.size() <= OUTPUT_CAPACITY; ++index) {
    const std::string_view word = words[index];
    const auto seen = std::find_if(recent.begin(), recent.end(),
                                   [&](const formatted_word& kept) { return kept.word == word; });
    if (seen != recent.end() && seen->length > 0) {
      text.append(text, seen->at, std::min(seen->length, OUTPUT_CAPACITY + 1 - text.size()));
      continue;
    }
    const std::size_t start = text.size();
    reference_format(format, word, convention, out);
    recent[next_recent++ % recent.size()] = {word, start, text.size() - start};
  }
}

void expect_words(const run_case& run, const std::string& bytes, const std::string& name,
                  const reference_translated& typed, expected_run& expected) {
  const text_convention convention = run.convention;
  const std::string& format = typed.translated.text;
  expected_words words = words_of(bytes, name, convention);
  reference_output nothing;
  const std::optional<reference_refusal> refusal =
      reference_format(format, "", convention, nothing);
  if (!refusal || words.handed == 0) {
    output_of(format, words.words, words.handed, convention, expected.output);
    expected.errors = words.message;
    return;
  }
  // The first word meets the refusal after writing what comes before it.
  output_of(format, words.words, 1, convention, expected.output);
  const std::size_t typed_start = typed.typed_at[refusal->at];
  const std::size_t typed_end = typed.typed_at[refusal->end - 1] + 1;
  expected.errors = reference_message(
      refusal->kind, std::string_view(run.format).substr(typed_start, typed_end - typed_start),
      convention);
  if (refusal->kind == format_refusal::floating_point) {
    // Ended as a C program that never flushed its stream: only whole 512-byte blocks written.
    expected.at_once = true;
    if (!run.terminal) expected.output.resize(expected.output.size() / 512 * 512);
  }
}

// Valid until the next call: one place, so a long output takes no fresh pages every run.
const expected_run& expect(const run_case& run, const std::string& bytes, const std::string& name) {
  static expected_run expected;
  expected.output.clear();
  expected.errors.clear();
  expected.at_once = expected.help = false;
  const text_convention convention = run.convention;
  if (run.argument_count != 2) {
    expected.help = true;
    expected.output = line(convention, std::string(EXPECTED_HELP_TEXT));
  } else if (run.file != file_argument::standard_input && record.open_result < 0) {
    expected.errors = line(convention, "Unable to open " + name + " for reading\n");
  } else if (run.output_is_input && !bytes.empty() && run.file != file_argument::directory) {
    expected.errors = line(convention, "Unable to read " + name + ": it is also standard output\n");
  } else if (const reference_translated typed = reference_translation(run.format.c_str());
             typed.translated.unrecognized_escape) {
    expected.errors =
        line(convention, "Unrecognized C character \\" +
                             std::string(1, *typed.translated.unrecognized_escape) + "\n");
  } else {
    expect_words(run, bytes, name, typed, expected);
  }
  if (record.output_error != 0 && !expected.at_once) {
    expected.errors += line(convention, "Unable to write to standard output: " +
                                            std::string(std::strerror(record.output_error)) + "\n");
  }
  return expected;
}

void check_run(const run_case& run, const std::string& bytes, const std::string& name, int status) {
  const expected_run& expected = expect(run, bytes, name);
  const std::string& output = record.output.bytes;
  check(status == 0 || status == 1, "a status other than 0 and 1");
  check(record.ended_at_once == expected.at_once, "the run ended another way");
  check(output.size() <= expected.output.size() &&
            std::string_view(expected.output).substr(0, output.size()) == output,
        "standard output is no prefix of the reference output");
  check(record.write_failed || output == expected.output,
        "standard output lost bytes though every write succeeded");
  check(record.errors.bytes == expected.errors, "standard error differs from the messages due");
  check(status == (expected.errors.empty() && !expected.help ? 0 : 1), "the status differs");
  check(!record.output_at_first_message || *record.output_at_first_message == output.size(),
        "standard output written after a message");
  // A failed write is reported without a close, whose own error would be a second one.
  const bool closes = !expected.at_once && !record.write_failed;
  check(record.output_closes == (closes ? 1 : 0), "standard output not closed once at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (memory_file < 0) {
    memory_file = memfd_create("driver_fuzzer_input", MFD_CLOEXEC);
    check(memory_file >= 0, "memfd_create failed");
  }
  const run_case run = parse_input({reinterpret_cast<const char*>(data), size});
  const std::string& bytes = file_bytes(run);
  write_memory_file(bytes);
  const std::string name = file_name(run);
  const int status = run_tool(run, name);
  check_run(run, bytes, name, status);
  return 0;
}
