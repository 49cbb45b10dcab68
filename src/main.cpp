// wordfmt: prints every word of a file through a printf format.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format_word.hpp"
#include "platform.hpp"
#include "text_stream.hpp"
#include "translate_format.hpp"

namespace {

using namespace wordfmt;

constexpr text_convention HOST_CONVENTION =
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

// A block-buffered C stream of this size would have written only whole blocks by the time
// the floating-point refusal ends the process without flushing.
constexpr std::size_t UNFLUSHED_STREAM_BLOCK = 512;

constexpr std::string_view FLOATING_POINT_REFUSAL =
    "\r\nprintf : floating point formats not linked\r\n";

constinit output_writer standard_output(STDOUT_FILENO, HOST_CONVENTION);

// Messages follow everything already written to standard output.
void report(std::string_view message) {
  standard_output.flush();
  write_standard_error(HOST_CONVENTION, message);
}

std::string describe_refusal(const format_plan& plan) {
  const std::string directive(plan.refused_directive);
  if (plan.refusal == format_refusal::number_too_large) {
    return "Width or precision in " + directive + " is larger than 2147483647\n";
  }
  return "Directive " + directive + " takes an argument other than the word\n";
}

[[noreturn]] void refuse_floating_point(bool unbuffered) {
  if (unbuffered) {
    standard_output.flush();
  } else {
    standard_output.flush_whole_blocks(UNFLUSHED_STREAM_BLOCK);
  }
  write_all(STDERR_FILENO, FLOATING_POINT_REFUSAL.data(), FLOATING_POINT_REFUSAL.size());
  _exit(1);
}

// The plan is parsed from output_format text, so words go out through word_output.
int print_words(int input, const char* input_name, const format_plan& plan) {
  static char reader_storage[READER_STORAGE];
  file_source source(input);
  word_reader reader(source, HOST_CONVENTION, reader_storage);
  // A terminal sees each word's output before the next word is read.
  const bool unbuffered = is_terminal(STDOUT_FILENO);
  const auto print_word = [&plan](std::string_view word) {
    word_output out(standard_output);  // lasts one word, so the writer is up to date after it
    return format_word(plan, word, out);
  };
  std::string_view word;
  read_result result;
  while ((result = reader.next(word)) == read_result::word) {
    const format_refusal refusal = print_word(word);
    if (refusal == format_refusal::floating_point) refuse_floating_point(unbuffered);
    if (refusal != format_refusal::none) {
      report(describe_refusal(plan));
      return 1;
    }
    if (unbuffered) standard_output.flush();
    if (standard_output.error() != 0) return 1;  // nothing more could reach the output
  }
  const std::string name(input_name);
  switch (result) {
    case read_result::read_error:
      report("Unable to read " + name + ": " + std::strerror(reader.error()) + "\n");
      return 1;
    case read_result::word_too_long:
      report("A word in " + name + " is longer than " + std::to_string(WORD_CAPACITY) + " bytes\n");
      return 1;
    default:
      close(input);  // a read-only file has nothing left to report on close
      return 0;
  }
}

int print_help() {
  standard_output.write(HELP_TEXT);
  return 1;
}

int run(int argc, char** argv) {
  if (argc != 3) return print_help();
  const char* const input_name = argv[2];
  const int input = open_for_reading(input_name);
  if (input < 0) {
    report("Unable to open " + std::string(input_name) + " for reading\n");
    return 1;
  }
  const translated_format format = translate_format(argv[1]);
  if (format.unrecognized_escape) {
    report(std::string("Unrecognized C character \\") + *format.unrecognized_escape + "\n");
    return 1;
  }
  const output_format prepared(HOST_CONVENTION, format.text);
  return print_words(input, input_name, parse_format(prepared.text()));
}

// Output errors are checked once, here, so that none turns into a silent success.
int finish(int status) {
  standard_output.flush();
  int error = standard_output.error();
  if (error == 0 && close(STDOUT_FILENO) != 0 && errno != EBADF) error = errno;
  if (error == 0) return status;
  write_standard_error(HOST_CONVENTION, std::string("Unable to write to standard output: ") +
                                            std::strerror(error) + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  use_binary_standard_streams();
  return finish(run(argc, argv));
}
