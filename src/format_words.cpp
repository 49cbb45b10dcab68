#include "format_words.hpp"

#include <cstddef>
#include <optional>

namespace wordfmt {

namespace {

// A block-buffered C stream of this size would have written only whole blocks by the time
// the floating-point refusal ends the process without flushing.
constexpr std::size_t UNFLUSHED_STREAM_BLOCK = 512;

}  // namespace

words_outcome format_words(word_reader& reader, const prepared_format& format, output_writer& out,
                           bool unbuffered) {
  word_batch words;
  read_result result;
  while ((result = reader.next_batch(words)) == read_result::words) {
    if (const std::optional<format_refusal_report>& refusal = format.refusal()) {
      // The first word meets the refusal after writing what comes before it.
      out.write_words(format, words.first_word());
      if (refusal->kind == format_refusal::floating_point) {
        if (unbuffered) {
          out.flush();
        } else {
          out.flush_whole_blocks(UNFLUSHED_STREAM_BLOCK);
        }
      }
      return words_outcome::refused;
    }
    out.write_words(format, words);
    if (unbuffered) out.flush();
    if (out.error() != 0) return words_outcome::write_failed;  // nothing more could reach it
  }
  switch (result) {
    case read_result::read_error:
      return words_outcome::read_error;
    case read_result::word_too_long:
      return words_outcome::word_too_long;
    case read_result::words:
    case read_result::end_of_data:
      break;
  }
  return words_outcome::words_ended;
}

}  // namespace wordfmt
