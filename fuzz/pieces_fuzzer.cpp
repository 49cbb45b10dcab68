// The parallel run: format_in_pieces over a regular file must write, byte for byte, what the
// serial path writes for the same file (a word_reader over a file_source, format_words, an
// output_writer on a descriptor), end with the same outcome, and leave an output file at the
// offset the serial run would.
//
// Input layout: two header bytes, then the file's data.
//   byte 0: bit 0 crlf; bits 1-2 the output (0 a pipe a thread drains, 1 a memory file opened
//           for appending after PREFIX, both in order; 2 a memory file at offsets from 0, 3 the
//           same after PREFIX); bits 3-5 the workers, 2 + value % 7; bit 6 the data repeated up
//           to a length that grows with the piece size, so that there are many more pieces than
//           held outputs and "!300s" outgrows them; bit 7 a run of word bytes after the data,
//           and the data again after it, so that a word is refused after the words before it.
//   byte 1: bits 0-3 the piece size from PIECE_SIZES (with the run of word bytes, at least
//           LONG_WORD_PIECES); bits 4-6 the format from FORMATS; bit 7 makes the run of word
//           bytes WORD_CAPACITY + 1 long, refused, rather than WORD_CAPACITY, kept.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "format_plan.hpp"
#include "format_word.hpp"
#include "format_words.hpp"
#include "output_writer.hpp"
#include "parallel_run.hpp"
#include "text_convention.hpp"
#include "translate_format.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;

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
constexpr std::size_t LONG_WORD_PIECES = 4096;

// Bytes already in an output file, so that its pieces' offsets do not start at 0.
constexpr std::string_view PREFIX = "written before the run\n";

// Repeated data has about this many pieces' worth; small pieces cost a few reads each.
constexpr std::size_t REPEATED_PIECES = 64;
constexpr std::size_t MOST_REPEATED = std::size_t{256} << 10;
// "!300s" writes 300 bytes a word: more data would cost tens of megabytes of output.
constexpr std::size_t MOST_REPEATED_STREAMING = std::size_t{16} << 10;

enum class output_kind { pipe, appended, at_offsets, at_offsets_after_prefix };

struct pieces_case {
  text_convention convention;
  output_kind output;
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
  input.output = static_cast<output_kind>((first >> 1) & 3);
  input.workers = 2 + ((first >> 3) & 7) % 7;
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

int memory_file(const char* name) {
  const int file = memfd_create(name, 0);
  check(file >= 0, "memfd_create failed");
  return file;
}

void write_whole(int file, std::string_view bytes) {
  check(write_all(file, bytes.data(), bytes.size()), "a memory file refused a write");
}

// Emptied, holding `bytes`, with its offset after them.
void refill(int file, std::string_view bytes) {
  check(ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0, "memory file not emptied");
  write_whole(file, bytes);
}

std::string whole_file(int file) {
  struct stat status;
  check(fstat(file, &status) == 0, "fstat failed");
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  check(pread(file, bytes.data(), bytes.size(), 0) == status.st_size, "short pread");
  return bytes;
}

struct run_result {
  words_outcome outcome;
  std::string output;
  std::optional<off_t> offset;  // where an output file's offset ends, counted after the prefix
};

// What a serial run writes for the file, as the driver's own path does.
run_result serial_run(int input, const prepared_format& format, text_convention convention) {
  static const int output = memory_file("pieces_fuzzer_serial");
  static char storage[READER_STORAGE];
  refill(output, "");
  check(lseek(input, 0, SEEK_SET) == 0, "input not rewound");
  file_source source(input);
  word_reader reader(source, convention, storage);
  static std::optional<output_writer> writer;  // one place, so no 64 KiB allocation per run
  writer.emplace(output);
  const words_outcome outcome = format_words(reader, format, *writer, false);
  writer->flush();
  check(reader.error() == 0 && writer->error() == 0, "the serial run failed on memory files");
  std::string written = whole_file(output);
  const off_t offset = lseek(output, 0, SEEK_CUR);
  return {outcome, std::move(written), offset};
}

parallel_outcome pieces_run(int input, int output, const prepared_format& format,
                            const pieces_case& input_case, placement place) {
  check(lseek(input, 0, SEEK_SET) == 0, "input not rewound");
  const parallel_plan plan{
      .workers = input_case.workers, .place = place, .piece_size = input_case.piece_size};
  const std::optional<parallel_outcome> outcome =
      format_in_pieces(input, output, format, input_case.convention, plan);
  check(outcome.has_value(), "no thread started");
  check(outcome->read_error == 0 && outcome->write_error == 0,
        "the parallel run failed on memory files");
  return *outcome;
}

// In order to a pipe, whose bytes a thread collects as they come.
run_result through_pipe(int input, const prepared_format& format, const pieces_case& input_case) {
  int ends[2];
  check(pipe2(ends, O_CLOEXEC) == 0, "pipe failed");
  std::string collected;
  std::thread drain([&collected, from = ends[0]] {
    char block[1 << 16];
    ssize_t got;
    while ((got = read(from, block, sizeof block)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      check(got > 0, "reading the pipe failed");
      collected.append(block, static_cast<std::size_t>(got));
    }
  });
  const parallel_outcome outcome =
      pieces_run(input, ends[1], format, input_case, placement::in_order);
  close(ends[1]);
  drain.join();
  close(ends[0]);
  return {outcome.outcome, collected, std::nullopt};
}

// To a memory file after `prefix`.
run_result to_file(int input, const prepared_format& format, const pieces_case& input_case,
                   std::string_view prefix) {
  static const int output = memory_file("pieces_fuzzer_output");
  const bool appended = input_case.output == output_kind::appended;
  refill(output, prefix);
  const int flags = fcntl(output, F_GETFL);
  check(flags >= 0 && fcntl(output, F_SETFL, appended ? flags | O_APPEND : flags & ~O_APPEND) == 0,
        "the output's flags not set");
  const placement place = appended ? placement::in_order : placement::at_offsets;
  const parallel_outcome outcome = pieces_run(input, output, format, input_case, place);
  const off_t offset = lseek(output, 0, SEEK_CUR) - static_cast<off_t>(prefix.size());
  std::string written = whole_file(output);
  check(written.starts_with(prefix), "the bytes before the run were changed");
  return {outcome.outcome, written.substr(prefix.size()), offset};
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

  static const int input = memory_file("pieces_fuzzer_input");
  refill(input, file_bytes(input_case));
  const run_result serial = serial_run(input, format, input_case.convention);
  const bool has_prefix = input_case.output == output_kind::appended ||
                          input_case.output == output_kind::at_offsets_after_prefix;
  const run_result parallel = input_case.output == output_kind::pipe
                                  ? through_pipe(input, format, input_case)
                                  : to_file(input, format, input_case, has_prefix ? PREFIX : "");
  check(parallel.outcome == serial.outcome, "the outcome differs from the serial run's");
  check(parallel.output == serial.output, "the output differs from the serial run's");
  check(!parallel.offset || parallel.offset == serial.offset,
        "the output file's offset is not where the serial run leaves it");
  return 0;
}
