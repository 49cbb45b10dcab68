#include "print_words.hpp"

#include <cstdlib>
#include <optional>
#include <type_traits>

#include "parallel_run.hpp"
#include "platform.hpp"
#include "word_reader.hpp"

namespace wordfmt {

namespace {

// Whether enough input may be left to fill a pipe of the usual size many times over.
bool fills_a_pipe(int input) {
  const std::optional<file_extent> extent = regular_file_extent(input);
  return !extent || extent->bytes_left() >= GROW_PIPE_FROM;
}

words_end serially(int input, const prepared_format& format, text_convention convention,
                   output_writer& out, bool unbuffered) {
  // Both held here, not on the stack, which a limit on the address space may keep from growing:
  // the reader's edges alone take more than the stack a process starts with.
  static char reader_storage[READER_STORAGE];
  static std::optional<word_reader> reader_held;
  static_assert(std::is_trivially_destructible_v<word_reader>, "nothing is left to run at exit");
  file_source source(input);
  word_reader& reader = reader_held.emplace(source, convention, reader_storage);
  return {format_words(reader, format, out, unbuffered), reader.error()};
}

}  // namespace

words_end print_words(int input, bool standard_input, const prepared_format& format,
                      text_convention convention, output_writer& out) {
  const bool unbuffered = is_terminal(out.descriptor());
  if (!unbuffered && fills_a_pipe(input)) grow_pipe(out.descriptor());
  // A terminal sees each batch before the next read, a refusal stops at the first word, and
  // standard input is read as it comes, leaving its offset where the words end: each of those
  // runs serially.
  if (unbuffered || format.refusal() || standard_input) {
    return serially(input, format, convention, out, unbuffered);
  }
  const std::optional<parallel_plan> plan =
      plan_parallel_run(input, format, available_cores(), std::getenv("WORDFMT_THREADS"));
  const std::optional<run_outcome> parallel =
      plan ? format_in_pieces(input, out.descriptor(), format, convention, *plan) : std::nullopt;
  if (!parallel) return serially(input, format, convention, out, unbuffered);
  if (parallel->write_error != 0) out.adopt_error(parallel->write_error);
  return {parallel->outcome, parallel->read_error};
}

}  // namespace wordfmt
