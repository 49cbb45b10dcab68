#pragma once
// The one place that chooses how the words are printed: in pieces on several cores where that
// pays and keeps every rule of the output, serially everywhere else. Either way the run ends
// in one of the same few ways, and standard output's writer holds any write error.

#include "format_word.hpp"
#include "format_words.hpp"
#include "output_writer.hpp"
#include "text_convention.hpp"

namespace wordfmt {

// Below this much regular input, the output fits a pipe of the usual size in a few writes, and
// growing it gained nothing measurable (the README gives the figures).
inline constexpr std::uint64_t GROW_PIPE_FROM = std::uint64_t{2} << 20;

struct words_end {
  words_outcome outcome;
  int read_error = 0;  // errno, after read_error
};

// Every word of `input`, from its offset, through the format to `out`, standard output's writer.
// `standard_input` is read as it comes, and its offset left where the words end, as a pipe's
// would be. WORDFMT_THREADS, where it is a positive number, caps the threads.
words_end print_words(int input, bool standard_input, const prepared_format& format,
                      text_convention convention, output_writer& out);

}  // namespace wordfmt
