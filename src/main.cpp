// wordfmt: prints every word of a file through a printf format.
// The data's path: arguments, translate_format, the plan parsed once and prepared for output,
// print_words taking the words in batches through the format into the output writer, serially
// or in pieces on several cores, one check of standard output at the end. Every path of the run
// returns to main, which ends the process, so a caller of the renamed main (a test, the driver's
// fuzzer) sees every end; only memory running out ends it where it is found.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "format_plan.hpp"
#include "format_word.hpp"
#include "format_words.hpp"
#include "held_memory.hpp"
#include "messages.hpp"
#include "output_writer.hpp"
#include "platform.hpp"
#include "print_words.hpp"
#include "translate_format.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;

// Fixed when this binary is built, whatever the host: the tests run both on one machine.
constexpr text_convention TOOL_CONVENTION =
    WORDFMT_CRLF ? text_convention::crlf : text_convention::lf;

constexpr std::string_view HELP_TEXT =
    "wordfmt " WORDFMT_VERSION
    " - prints each word of a file through a printf format - (c) the wordfmt authors\n"
    "\n"
    "Usage: wordfmt \"printf format string\" inputfile\n"
    "\n"
    "This program prints each word in the input file using\n"
    "the specified printf format string.  Use '!' to represent\n"
    "the metacharacter '%'.  For example, if the\n"
    "file 'objlist' contained a list of object files, then\n"
    "  wordfmt \"-+!s & \\n\" objlist\n"
    "would create a response file for use with OBJMGR.\n";

static_assert(WORD_CAPACITY == 1048576, "the message names the capacity");

// main's own, set before anything is written: so the writer starts afresh in every call of a
// renamed main, and the handler for memory running out can still flush it. Its buffer is held
// here, not on the stack, which a limit on the address space may keep from growing.
output_writer* standard_output = nullptr;
static_assert(std::is_trivially_destructible_v<output_writer>, "nothing flushes it at exit");
constinit std::optional<output_writer> writer_held;

// How the run ends: `at_once` ends it as a C program's _exit would, buffered output dropped.
struct run_end {
  int status;
  bool at_once = false;
};

void write_message(std::string_view message) {
  write_standard_error(in_convention(TOOL_CONVENTION, message));
}

// Messages follow everything already written to standard output.
void report_bytes(std::string_view bytes) {
  standard_output->flush();
  write_standard_error(bytes);
}

void report(std::string_view message) {
  report_bytes(in_convention(TOOL_CONVENTION, message));
}

// The message was composed with the format, in the convention.
run_end refuse(const format_refusal_report& refusal) {
  if (refusal.kind == format_refusal::floating_point) {
    // Ends as a C program would, what format_words left in the buffer never written.
    write_standard_error(refusal.message);
    return {1, true};
  }
  report_bytes(refusal.message);
  return {1};
}

// How the words ended, reported as the run ends.
run_end end_of_words(const words_end& end, int input, std::string_view input_name,
                     const prepared_format& format) {
  switch (end.outcome) {
    case words_outcome::refused:
      return refuse(format.refusal().value());
    case words_outcome::write_failed:
      return {1};  // finish reports it
    case words_outcome::read_error:
      report(messages::compose(messages::READ_FAILED, {input_name, std::strerror(end.read_error)}));
      return {1};
    case words_outcome::word_too_long:
      report(messages::compose(messages::WORD_TOO_LONG, {input_name}));
      return {1};
    case words_outcome::words_ended:
      break;
  }
  close(input);  // a read-only file has nothing left to report on close
  return {0};
}

run_end print_help() {
  standard_output->write(in_convention(TOOL_CONVENTION, HELP_TEXT));
  return {1};
}

run_end run(int argc, char** argv) {
  if (argc != 3) return print_help();
  const text_buffer input_name = input_name_as_typed(argv);
  // "-" is standard input, as for other filters; a file of that name is still "./-".
  const bool standard_input = input_name == "-";
  const int input = standard_input ? standard_input_for_reading() : open_for_reading(input_name);
  if (input < 0) {
    report(messages::compose(messages::OPEN_FAILED, {input_name}));
    return {1};
  }
  if (reads_its_own_output(input)) {
    report(messages::compose(messages::INPUT_IS_OUTPUT, {input_name}));
    return {1};
  }
  const translated_format translated = translate_format(argv[1]);
  if (translated.unrecognized_escape) {
    report(messages::compose(messages::UNRECOGNIZED_ESCAPE,
                             {std::string_view(&*translated.unrecognized_escape, 1)}));
    return {1};
  }
  const format_plan plan = parse_format(translated);
  const prepared_format prepared(TOOL_CONVENTION, plan);
  const words_end end =
      print_words(input, standard_input, prepared, TOOL_CONVENTION, *standard_output);
  return end_of_words(end, input, input_name, prepared);
}

// Output errors are checked once, here, so that none turns into a silent success.
int finish(int status) {
  standard_output->flush();
  int error = standard_output->error();
  if (error == 0 && close(STDOUT_FILENO) != 0 && errno != EBADF) error = errno;
  if (error == 0) return status;
  write_message(messages::compose(messages::WRITE_FAILED, {std::strerror(error)}));
  return 1;
}

// Memory may be what ran out, so nothing here allocates: the message has one line end, last,
// and a failed write is left to the status, as reporting it would compose a message. Only the
// format's text and plan grow with the input; the rest is fixed in size.
[[noreturn]] void report_out_of_memory() {
  standard_output->flush();
  const std::string_view message = messages::OUT_OF_MEMORY;
  write_standard_error({message.data(), message.size() - 1});
  write_standard_error(TOOL_CONVENTION == text_convention::crlf ? "\r\n" : "\n");
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  output_writer& writer = writer_held.emplace(STDOUT_FILENO);
  standard_output = &writer;
  set_out_of_memory_handler(report_out_of_memory);
  use_binary_standard_streams();
  const run_end end = run(argc, argv);
  if (end.at_once) _exit(end.status);
  const int status = finish(end.status);
  // The writer ends with main: nothing after it may flush it.
  set_out_of_memory_handler(nullptr);
  standard_output = nullptr;
  return status;
}
