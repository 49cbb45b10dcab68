// Uses of the per-word path, and of what it is made from, that must not compile. Built once with
// WORDFMT_MISUSE=0, which must compile, and once for each misuse, which must not: only the marked
// line differs.

#include <array>
#include <string>
#include <string_view>

#include "format_plan.hpp"
#include "format_word.hpp"
#include "output_writer.hpp"
#include "translate_format.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;

struct string_sink {
  std::string text;
  void write(std::string_view bytes) { text += bytes; }
  void pad(std::size_t count) { text.append(count, ' '); }
};

[[maybe_unused]] void uses(const std::string& some_string, byte_source& source,
                           output_writer& out) {
  const padded_text padded(some_string);
  const prepared_format prepared(text_convention::lf, parse_format(some_string));
  string_sink sink;
  format_word(prepared, padded.slice(0, padded.size()), sink);
  static std::array<char, READER_STORAGE> storage;
  word_reader reader(source, text_convention::lf, storage);
  word_batch batch;
  if (reader.next_batch(batch) == read_result::words) out.write_words(prepared, batch);
#if WORDFMT_MISUSE == 1
  // A plan of a plain string's slices, with no spare bytes after them.
  format_word(parse_format(some_string), padded.slice(0, 0), sink);
#elif WORDFMT_MISUSE == 2
  // A plain view as a word.
  format_word(prepared, std::string_view(some_string), sink);
#elif WORDFMT_MISUSE == 3
  padded_slice word(some_string.data(), some_string.size());
#elif WORDFMT_MISUSE == 4
  // A copy whose slices would outlive the text they point into.
  const prepared_format copy = prepared;
#elif WORDFMT_MISUSE == 5
  static char small_storage[4096];
  word_reader small_reader(source, text_convention::lf, small_storage);
#elif WORDFMT_MISUSE == 6
  static std::array<std::uint32_t, 2> edges{0, 3};
  const word_batch made(some_string.data(), edges);
#elif WORDFMT_MISUSE == 7
  // A plan of a temporary string, which dies at the end of the statement.
  const format_plan plan = parse_format(std::string("<%s>"));
#elif WORDFMT_MISUSE == 8
  // A slice of padded text freed at the end of the statement.
  const padded_slice dangling = padded_text(some_string).slice(0, 1);
#elif WORDFMT_MISUSE == 9
  // The literals of a prepared format freed at the end of the statement.
  const padded_slice dangling =
      prepared_format(text_convention::lf, parse_format("<%s>")).literals();
#elif WORDFMT_MISUSE == 10
  // The steps of a prepared format freed at the end of the statement.
  const auto dangling = prepared_format(text_convention::lf, parse_format("<%s>")).steps();
#elif WORDFMT_MISUSE == 11
  // A plan of the translation's own text, freed at the end of the statement.
  const format_plan plan = parse_format(translate_format("<!s>").text);
#elif WORDFMT_MISUSE == 12
  // A plan of a translation freed at the end of the statement.
  const format_plan plan = parse_format(translate_format("<!s>"));
#elif WORDFMT_MISUSE == 13
  // The reader's storage and edges, lent only by the reader to its kernels.
  const scan_window window(reader);
#elif WORDFMT_MISUSE == 14
  // The writer's buffer, lent only by the writer to its kernels.
  const output_window window(out);
#endif
}

}  // namespace
