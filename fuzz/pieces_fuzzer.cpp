// The parallel run: format_in_pieces over a regular file must write, byte for byte, what the
// serial path writes for the same file (a word_reader over a file_source, format_words, an
// output_writer on a descriptor), end with the same outcome, and leave an output file at the
// offset the serial run would.
//
// Input layout: two header bytes, then the file's data.
//   byte 0: bit 0 crlf; bits 1-2 the output (0 a pipe a thread drains, 1 a memory file opened
//           for appending after a head, 2 and 3 the same not appending); bits 3-5 the workers,
//           2 + value % (MOST_WORKERS - 1); bit 6 the data repeated up
//           to a length that grows with the piece size, so that there are many more pieces than
//           held outputs and "!300s" outgrows them; bit 7 a run of word bytes after the data,
//           and the data again after it, so that a word is refused after the words before it.
//   byte 1: bits 0-3 the piece size from PIECE_SIZES (with the run of word bytes, at least
//           LONG_WORD_PIECES); bits 4-6 the format from FORMATS; bit 7 makes the run of word
//           bytes WORD_CAPACITY + 1 long, refused, rather than WORD_CAPACITY, kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format_plan.hpp"
#include "format_word.hpp"
#include "format_words.hpp"
#include "parallel_run.hpp"
#include "reference_runs.hpp"
#include "text_convention.hpp"
#include "translate_format.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;
using namespace wordfmt::testing;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "pieces_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// Sizes around the cut search's 4096 bytes and the reader's block, and ones so small that
// most pieces are empty and their bytes fall to the piece before.
constexpr std::size_t PIECE_SIZES[] = {1, 2, 3, 7, 64, 511, 4096, 4097, 65536};
// As typed on the command line. "!300s" writes so much for each short word that a piece
// outgrows its held output and streams it.
constexpr const char* FORMATS[] = {"!s\\n", "<!s>", "!-9s|", "!.3s ", "!300s", "!s", "!5.2s\\t"};
constexpr std::size_t STREAMING_FORMAT = 4;
// Every piece inside a long word searches 4096 bytes for its cut: at one byte a piece, a
// megabyte's word would cost seconds.
constexpr std::size_t LONG_WORD_PIECES = 16384;

// Repeated data has about this many pieces' worth; small pieces cost a few reads each.
constexpr std::size_t REPEATED_PIECES = 24;
constexpr std::size_t MOST_REPEATED = std::size_t{96} << 10;
// "!300s" writes 300 bytes a word: more data would cost tens of megabytes of output.
constexpr std::size_t MOST_REPEATED_STREAMING = std::size_t{16} << 10;

constexpr sink SINKS[] = {sink::pipe, sink::appended_file, sink::file, sink::file};

struct pieces_case {
  text_convention convention;
  sink output;
  std::size_t workers;
  std::size_t piece_size;
  std::size_t format;
  bool repeated;
  std::optional<std::size_t> long_word;
  std::string_view data;
};

pieces_case parse_input(const std::uint8_t* bytes, std::size_t size) {
  const unsigned first = bytes[0];
  const unsigned second = bytes[1];
  pieces_case input{};
  input.convention = (first & 1) != 0 ? text_convention::crlf : text_convention::lf;
  input.output = SINKS[(first >> 1) & 3];
  input.workers = 2 + ((first >> 3) & 7) % (MOST_WORKERS - 1);
  input.repeated = (first & 0x40) != 0;
  if ((first & 0x80) != 0) input.long_word = WORD_CAPACITY + ((second >> 7) & 1);
  input.piece_size = PIECE_SIZES[(second & 0x0f) % std::size(PIECE_SIZES)];
  if (input.long_word) input.piece_size = std::max(input.piece_size, LONG_WORD_PIECES);
  input.format = ((second >> 4) & 7) % std::size(FORMATS);
  input.data = std::string_view(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  return input;
}

// The file's bytes, kept in one string from run to run.
const std::string& file_bytes(const pieces_case& input) {
  static std::string bytes;
  bytes.assign(input.data);
  if (input.repeated && !input.data.empty()) {
    const std::size_t most =
        input.format == STREAMING_FORMAT ? MOST_REPEATED_STREAMING : MOST_REPEATED;
    const std::size_t wanted = std::min(input.piece_size * REPEATED_PIECES, most);
    while (bytes.size() + input.data.size() <= wanted) bytes += input.data;
  }
  if (input.long_word) {
    const std::string once = bytes;
    bytes.append(*input.long_word, 'w').append(once);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A build without threads has no parallel run to check.
  if (!WORDFMT_PARALLEL || size < 2) return 0;
  const pieces_case input_case = parse_input(data, size);
  const translated_format translated = translate_format(FORMATS[input_case.format]);
  check(!translated.unrecognized_escape, "a format of the table does not translate");
  const format_plan plan = parse_format(translated.text);
  const prepared_format format(input_case.convention, plan);
  if (format.refusal()) return 0;  // the driver runs a refused format serially

  static memory_file input;
  input.refill(file_bytes(input_case));
  const reference_run serial = serial_run(input.descriptor(), format, input_case.convention);
  check(serial.outcome.read_error == 0 && serial.outcome.write_error == 0,
        "the serial run failed on memory files");
  const reference_run parallel = pieces_run(
      input.descriptor(), format, input_case.convention,
      {.workers = input_case.workers, .piece_size = input_case.piece_size}, input_case.output);
  check(parallel.ran, "no thread started");
  check(parallel.outcome.read_error == 0 && parallel.outcome.write_error == 0,
        "the parallel run failed on memory files");
  check(parallel.outcome.outcome == serial.outcome.outcome,
        "the outcome differs from the serial run's");
  check(parallel.bytes == serial.bytes, "the output differs from the serial run's");
  check(!parallel.end || parallel.end == serial.end,
        "the output file's offset is not where the serial run leaves it");
  return 0;
}
