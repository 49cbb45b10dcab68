// The format path as the tool runs it: any bytes as the format argument, translated, parsed and
// prepared in both conventions; words read by a word_reader and written through the driver's
// loop, format_words, into a memory file, after bytes that leave the writer's buffer just short
// of full. The bytes are compared with a reference formatter that walks the translated format a
// byte at a time and shares no code with the parser, and the refusal message with the one the
// tool documents.
//
// Input layout: the format, up to its first NUL. Without a NUL the words are a fixed mixed
// input. After it, four bytes, each 0 when missing: the first two read lengths (code + 1; the
// reads go on a block at a time), where in the output the buffer fills (a fraction of the
// output's length, in 255ths), and the word source: in bits 0-1, the rest of the input alone,
// after the mixed input, after words of every length from 1 to 40, or after both.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_plan.hpp"
#include "format_word.hpp"
#include "format_words.hpp"
#include "kernel_set.hpp"
#include "output_writer.hpp"
#include "reference_format.hpp"
#include "spare_bytes.hpp"
#include "test_kit.hpp"
#include "text_convention.hpp"
#include "translate_format.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;
using namespace std::string_view_literals;
using namespace wordfmt::reference;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "format_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

constexpr std::size_t MOST_SNPRINTF_DIRECTIVES = 8;
constexpr std::size_t WIDEST_SNPRINTF_FIELD = 4096;

// True for formats made only of text, %% and up to a few %[-][width][.precision]s with modest
// widths: the subset on which the C library's printf and the tool agree.
bool in_printf_subset(std::string_view format) {
  std::size_t directives = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    if (++at < format.size() && format[at] == '%') continue;
    while (at < format.size() && format[at] == '-') ++at;
    if (at < format.size() && format[at] == '0') return false;  // the '0' flag
    std::size_t width = 0;
    for (; at < format.size() && is_digit(format[at]); ++at) {
      width = width * 10 + static_cast<std::size_t>(format[at] - '0');
      if (width > WIDEST_SNPRINTF_FIELD) return false;
    }
    if (at < format.size() && format[at] == '.') {
      std::size_t precision = 0;
      for (++at; at < format.size() && is_digit(format[at]); ++at) {
        precision = precision * 10 + static_cast<std::size_t>(format[at] - '0');
        if (precision > LARGEST_NUMBER) return false;
      }
    }
    if (at == format.size() || format[at] != 's') return false;
    if (++directives > MOST_SNPRINTF_DIRECTIVES) return false;
  }
  return true;
}

std::string through_snprintf(const std::string& format, const char* word) {
  // Each %s takes the next argument, so the word is passed once for each possible directive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int length =
      std::snprintf(nullptr, 0, format.c_str(), word, word, word, word, word, word, word, word);
  check(length >= 0, "snprintf refused a format of the subset");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), word, word, word, word, word, word, word,
                word);
#pragma GCC diagnostic pop
  text.pop_back();
  return text;
}

// Words of lengths 1 to 40, so every length modulo the writer's 32-byte copy block comes up.
std::string word_cycle() {
  std::string text;
  for (std::size_t length = 1; length <= 40; ++length) {
    text.append(length, static_cast<char>('a' + length % 26));
    text += length % 8 == 0 ? '\n' : ' ';
  }
  return text;
}

const std::string LONG_WORD(300, 'L');
// A 1-byte word, a 300-byte one, NUL bytes, a lone CR (one word in crlf, two in lf) and a
// Ctrl-Z that ends the data in crlf and is a word in lf.
const std::string MIXED_INPUT("a word " + LONG_WORD + "\n\v" + std::string("a\0b\0"sv) +
                              "\f x\ry\r\n\x1a after\n");
const std::string WORD_CYCLE = word_cycle();
// Reads of odd lengths, then the rest a block at a time; the first holds two whole words, so
// the first batch has more than the one word a refused format may write.
const std::vector<std::size_t> MIXED_READ_LENGTHS = {9, 3, 700, 0};
// Beyond this the case is not worth the time: the widths themselves are checked by counting.
constexpr std::uint64_t LONGEST_CHECKED_OUTPUT = std::uint64_t{4} << 20;

// The words of one input and how they are read, as the fuzz input chooses them.
struct word_source {
  std::string text;
  std::vector<std::size_t> read_lengths;
  unsigned char fill_point = 0;  // where in the output the writer's buffer fills, in 255ths
  std::vector<std::string> lf_words;
  std::vector<std::string> crlf_words;

  const std::vector<std::string>& words(text_convention convention) const {
    return convention == text_convention::crlf ? crlf_words : lf_words;
  }
};

word_source source_of(std::string_view bytes, std::string_view format_argument) {
  word_source source;
  if (format_argument.size() == bytes.size()) {
    source.text = MIXED_INPUT;
    source.read_lengths = MIXED_READ_LENGTHS;
    source.fill_point = static_cast<unsigned char>(format_argument.size() * 37);
  } else {
    std::string_view tail = bytes.substr(format_argument.size() + 1);
    const auto code = [&tail](std::size_t at) {
      return at < tail.size() ? static_cast<unsigned char>(tail[at]) : 0u;
    };
    source.read_lengths = {code(0) + 1u, code(1) + 1u, 0};
    source.fill_point = static_cast<unsigned char>(code(2));
    const unsigned words = code(3);
    tail.remove_prefix(std::min<std::size_t>(tail.size(), 4));
    if ((words & 2) != 0) source.text += WORD_CYCLE;
    if ((words & 1) != 0) source.text += MIXED_INPUT;
    source.text += tail;
  }
  source.lf_words = testing::reference_words(source.text, text_convention::lf);
  source.crlf_words = testing::reference_words(source.text, text_convention::crlf);
  return source;
}

// Bytes written before the words, so that the buffer fills at the chosen point of any output;
// a longer output fills it anyway.
std::size_t fill_before(std::uint64_t output_length, unsigned char fill_point) {
  const std::uint64_t crossed = std::min<std::uint64_t>(output_length, output_writer::BUFFER_SIZE);
  const std::uint64_t room = crossed == 0 ? 1 : 1 + (crossed - 1) * fill_point / 255;
  return output_writer::BUFFER_SIZE - static_cast<std::size_t>(room);
}
const std::string FILL(output_writer::BUFFER_SIZE, '#');

// Counts what format_word hands it.
struct counting_sink {
  std::uint64_t length = 0;
  void write(std::string_view bytes) { length += bytes.size(); }
  void pad(std::size_t count) { length += count; }
};

// For any width, format_word writes what the reference does, and never more than the bound
// that the writer's unchecked copies trust.
void check_lengths(const prepared_format& prepared, std::string_view format,
                   text_convention convention) {
  static const std::string nul_word("a\0b\0"sv);
  for (const std::string_view word :
       {""sv, "a"sv, std::string_view(LONG_WORD), std::string_view(nul_word)}) {
    const padded_text padded(word);
    counting_sink counter;
    format_word(prepared, padded.slice(0, padded.size()), counter);
    check(counter.length == reference_length(format, word, convention),
          "format_word wrote another length than the reference");
    check(counter.length <= prepared.most_bytes_for(word.size()),
          "a word wrote more than most_bytes_for allows");
  }
}

int memory_file(const char* name) {
  const int file = memfd_create(name, 0);
  check(file >= 0, "memfd_create failed");
  return file;
}

// Kept at its size, so its pages are written over rather than given back and faulted in again;
// the offset tells how much each run wrote.
void rewind_file(int file) {
  check(lseek(file, 0, SEEK_SET) == 0, "memory file not rewound");
}

// Whether the file holds these bytes up to its offset, compared from `from` on.
bool file_holds(int file, std::string_view expected, std::size_t from = 0) {
  static char block[1 << 16];
  if (lseek(file, 0, SEEK_CUR) != static_cast<off_t>(expected.size())) return false;
  for (std::size_t at = from; at < expected.size();) {
    const std::size_t wanted = std::min(sizeof block, expected.size() - at);
    if (pread(file, block, wanted, static_cast<off_t>(at)) != static_cast<ssize_t>(wanted)) {
      return false;
    }
    if (std::memcmp(block, expected.data() + at, wanted) != 0) return false;
    at += wanted;
  }
  return true;
}

// What the tool writes for the input, through the driver's own loop; whether it was refused.
bool write_input(const prepared_format& prepared, const word_source& input,
                 text_convention convention, kernel_set kernels, output_writer& writer) {
  const word_reader::storage storage = testing::reader_storage();
  testing::chunked_source source(input.text, input.read_lengths, 0, storage);
  word_reader reader(source, convention, storage, kernels);
  const words_outcome outcome = format_words(reader, prepared, writer, false);
  check(source.faults.empty(), "the reader misused its source");
  switch (outcome) {
    case words_outcome::refused:
      check(prepared.refusal().has_value(), "a format with no refusal refused");
      break;
    case words_outcome::write_failed:
      check(writer.error() != 0, "a write failure made up");
      break;
    case words_outcome::words_ended:
      break;
    case words_outcome::read_error:
    case words_outcome::word_too_long:
      fail("the input did not read to its end");
  }
  return outcome == words_outcome::refused;
}

// The expected bytes of a run: what fills the buffer, then the reference bytes of the words in
// turn.
struct expected_run {
  std::size_t filled = 0;
  std::string_view bytes;
};

// The run's bytes, or nullopt when they would be too many to check. A refused format formats
// the first word only, as the driver does. The bytes are kept in one string reused from run to
// run, valid until the next call.
std::optional<expected_run> expected_output(std::string_view format, const word_source& input,
                                            text_convention convention, bool refused) {
  const std::vector<std::string>& words = input.words(convention);
  const std::size_t count = refused ? std::min<std::size_t>(words.size(), 1) : words.size();
  std::uint64_t length = 0;
  for (std::size_t index = 0; index < count; ++index) {
    length += reference_length(format, words[index], convention);
  }
  if (length > LONGEST_CHECKED_OUTPUT) return std::nullopt;
  static std::string expected;
  const std::size_t filled = fill_before(length, input.fill_point);
  expected.assign(FILL, 0, filled);
  for (std::size_t index = 0; index < count; ++index) {
    expected += reference_text(format, words[index], convention);
  }
  return expected_run{filled, expected};
}

// The production path into a memory file, after the bytes that leave the buffer just short of
// full: after flush_whole_blocks(512) it holds the whole 512-byte blocks of the expected bytes,
// as the floating-point refusal leaves them, after flush all of them. The filling bytes are
// compared once, at the end.
void check_writer(const prepared_format& prepared, const word_source& input,
                  text_convention convention, kernel_set kernels, expected_run expected) {
  static const int file = memory_file("format_fuzzer_output");
  rewind_file(file);
  static std::optional<output_writer> writer;  // one place, so no 64 KiB allocation per run
  writer.emplace(file, kernels);
  writer->write(std::string_view(FILL).substr(0, expected.filled));
  const bool refused = write_input(prepared, input, convention, kernels, *writer);
  check(expected.bytes.size() <= output_writer::BUFFER_SIZE || lseek(file, 0, SEEK_CUR) > 0,
        "the words did not fill the writer's buffer");
  const std::string_view whole_blocks = expected.bytes.substr(0, expected.bytes.size() / 512 * 512);
  const std::size_t words_start = std::min(expected.filled, whole_blocks.size());
  if (refused && prepared.refusal()->kind == format_refusal::floating_point) {
    check(file_holds(file, whole_blocks, words_start),
          "a floating-point refusal wrote other than whole blocks");
  }
  writer->flush_whole_blocks(512);
  check(file_holds(file, whole_blocks, words_start),
        "flush_whole_blocks wrote other than the whole blocks");
  writer->flush();
  check(writer->error() == 0, "the output writer failed on a memory file");
  check(file_holds(file, expected.bytes), "the output differs from the reference");
}

// A full device: the writer keeps the error when there was output to write, and only then.
void check_write_error(const prepared_format& prepared, const word_source& input,
                       text_convention convention, bool writes) {
  static const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  check(full >= 0, "/dev/full could not be opened");
  static std::optional<output_writer> writer;
  writer.emplace(full);
  write_input(prepared, input, convention, best_kernel_set(), *writer);
  writer->flush();
  check(writer->error() == (writes ? ENOSPC : 0), "a write error lost or made up");
}

// What write_standard_error writes, caught in a memory file put in place of standard error
// for that call alone, so that a failed check still reaches the real one.
std::string through_standard_error(std::string_view message) {
  static const int file = memory_file("format_fuzzer_standard_error");
  check(ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0, "memory file not emptied");
  const int saved = dup(STDERR_FILENO);
  check(saved >= 0 && dup2(file, STDERR_FILENO) == STDERR_FILENO, "standard error not redirected");
  write_standard_error(message);
  check(dup2(saved, STDERR_FILENO) == STDERR_FILENO && close(saved) == 0,
        "standard error not restored");
  return testing::read_whole(file);
}

// The format argument as typed, and where each byte of its translation was typed.
struct typed_format {
  std::string_view argument;
  const std::vector<std::size_t>& typed_at;
};

// The directive as it was typed: it holds no escape, so it runs from its first byte's place in
// the argument to its last's.
std::string_view typed_directive(const typed_format& typed, const reference_refusal& refusal) {
  const std::size_t typed_start = typed.typed_at[refusal.at];
  const std::size_t typed_end = typed.typed_at[refusal.end - 1] + 1;
  return typed.argument.substr(typed_start, typed_end - typed_start);
}

// The refusal message as the driver writes it, kept with the prepared format: the
// floating-point one as it stands, the others with the directive as it was typed, put in the
// convention.
void check_refusal_message(const prepared_format& prepared, const typed_format& typed,
                           const reference_refusal& expected, text_convention convention) {
  const std::string written = through_standard_error(prepared.refusal()->message);
  check(written == reference_message(expected.kind, typed_directive(typed, expected), convention),
        "the refusal message differs");
}

void check_convention(const format_plan& plan, std::string_view format, const typed_format& typed,
                      const word_source& input, text_convention convention) {
  const prepared_format prepared(convention, plan);
  reference_output nothing;
  const std::optional<reference_refusal> expected =
      reference_format(format, "", convention, nothing);
  check(prepared.refusal().has_value() == expected.has_value() &&
            (!expected || prepared.refusal()->kind == expected->kind),
        "the refusal differs from the reference");
  check(plan.refusal.has_value() == expected.has_value() &&
            (!expected || plan.refusal->as_typed == typed_directive(typed, *expected)),
        "the refused directive differs from the reference");
  check_lengths(prepared, format, convention);
  const bool refused = expected.has_value();
  static const std::vector<kernel_set> kernel_sets = testing::available_kernel_sets();
  if (const std::optional<expected_run> output =
          expected_output(format, input, convention, refused)) {
    for (const kernel_set kernels : kernel_sets) {
      check_writer(prepared, input, convention, kernels, *output);
    }
    check_write_error(prepared, input, convention, output->bytes.size() > output->filled);
  }
  if (refused) check_refusal_message(prepared, typed, *expected, convention);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view argument(bytes.c_str());  // as the command line would hand it over
  const translated_format translated = translate_format(argument.data());
  const reference_translated expected = reference_translation(argument.data());
  check(translated.unrecognized_escape == expected.translated.unrecognized_escape,
        "escape verdict differs");
  check(translated.text == expected.translated.text, "translation differs");
  if (translated.unrecognized_escape) return 0;

  const std::string format(std::string_view{translated.text});
  // The reference itself agrees with the C library where the two overlap.
  if (in_printf_subset(format)) {
    for (const char* word : {"a", "word", LONG_WORD.c_str()}) {
      check(reference_text(format, word, text_convention::lf) == through_snprintf(format, word),
            "the reference formatter differs from snprintf");
    }
  }
  const format_plan plan = parse_format(translated);
  const word_source input = source_of(bytes, argument);
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    check_convention(plan, format, {argument, expected.typed_at}, input, convention);
  }
  return 0;
}
