#pragma once
// The driver's loop: the reader's batches through the format into the writer, and the rule that
// a refused format writes its first word only. The process itself, its exit and its standard
// streams, stays with the driver.

#include "format_word.hpp"
#include "output_writer.hpp"
#include "word_reader.hpp"

namespace wordfmt {

// Why the words stopped, for the driver to report.
enum class words_outcome {
  words_ended,
  read_error,     // the reader's error() says why
  word_too_long,  // in the reader's input, after every word before it
  refused,        // after the first word, up to the refused directive: format.refusal() says why
  write_failed,   // the writer's error() says why; nothing more was read
};

// `unbuffered` output, a terminal's, is flushed after each batch, so each word's output is there
// before the next read. A floating-point refusal leaves written what a C stream would have when
// its process ends unflushed: all of it when unbuffered, otherwise only whole blocks.
words_outcome format_words(word_reader& reader, const prepared_format& format, output_writer& out,
                           bool unbuffered);

}  // namespace wordfmt
