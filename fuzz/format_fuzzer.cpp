// The format path as the tool runs it: any bytes as the format argument, translated, parsed and
// prepared in both conventions; fixed inputs read by a word_reader and written through the
// driver's loop, format_words, into a memory file. The bytes are compared with a reference
// formatter that walks the translated format a byte at a time and shares no code with the
// parser, and the refusal message with the one the tool documents.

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

// A fixed input and its words in each convention, split once by the test kit's oracle.
struct fixed_input {
  explicit fixed_input(std::string bytes)
      : text(std::move(bytes)),
        lf_words(testing::reference_words(text, text_convention::lf)),
        crlf_words(testing::reference_words(text, text_convention::crlf)) {}
  const std::vector<std::string>& words(text_convention convention) const {
    return convention == text_convention::crlf ? crlf_words : lf_words;
  }

  std::string text;
  std::vector<std::string> lf_words;
  std::vector<std::string> crlf_words;
};

const std::string LONG_WORD(300, 'L');
// No words at all, in either convention.
const fixed_input BLANK_INPUT(" \t\n\v\f\r\r\n  ");
// A 1-byte word, a 300-byte one, NUL bytes, a lone CR (one word in crlf, two in lf) and a
// Ctrl-Z that ends the data in crlf and is a word in lf.
const fixed_input MIXED_INPUT("a word " + LONG_WORD + "\n\v" + std::string("a\0b\0"sv) +
                              "\f x\ry\r\n\x1a after\n");
const fixed_input WORD_CYCLE(word_cycle());
// Reads of odd lengths, then the rest a block at a time; the first holds two whole words, so
// the first batch has more than the one word a refused format may write.
const std::vector<std::size_t> READ_LENGTHS = {9, 3, 700, 0};
// Beyond this the case is not worth the time: the widths themselves are checked by counting.
constexpr std::uint64_t LONGEST_CHECKED_OUTPUT = std::uint64_t{4} << 20;
// Enough output to fill the writer's buffer once and leave it part full.
constexpr std::uint64_t OUTPUT_ACROSS_BUFFERS = output_writer::BUFFER_SIZE * 5 / 4;
constexpr std::size_t LONGEST_CYCLE_INPUT = 2 * READ_BLOCK;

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

// Whether the file holds these bytes from its start up to its offset.
bool file_holds(int file, std::string_view expected) {
  static char block[1 << 16];
  if (lseek(file, 0, SEEK_CUR) != static_cast<off_t>(expected.size())) return false;
  for (std::size_t at = 0; at < expected.size();) {
    const std::size_t wanted = std::min(sizeof block, expected.size() - at);
    if (pread(file, block, wanted, static_cast<off_t>(at)) != static_cast<ssize_t>(wanted)) {
      return false;
    }
    if (std::memcmp(block, expected.data() + at, wanted) != 0) return false;
    at += wanted;
  }
  return true;
}

// What the tool writes for the input, through the driver's own loop.
void write_input(const prepared_format& prepared, const std::string& input,
                 text_convention convention, kernel_set kernels, output_writer& writer) {
  const word_reader::storage storage = testing::reader_storage();
  testing::chunked_source source(input, READ_LENGTHS, 0, storage);
  word_reader reader(source, convention, storage, kernels);
  switch (format_words(reader, prepared, writer, false)) {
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
      fail("the fixed input did not read to its end");
  }
  check(source.faults.empty(), "the reader misused its source");
}

// The reference bytes of the words in turn, repeated, or nullopt when they would be too many
// to check. A refused format formats the first word only, as the driver does. The bytes are
// kept in one string reused from run to run, valid until the next call.
std::optional<std::string_view> expected_output(std::string_view format,
                                                const std::vector<std::string>& words,
                                                text_convention convention, bool refused,
                                                std::uint64_t repeats = 1) {
  const std::size_t count = refused ? std::min<std::size_t>(words.size(), 1) : words.size();
  std::uint64_t length = 0;
  for (std::size_t index = 0; index < count; ++index) {
    length += reference_length(format, words[index], convention);
  }
  if (length * repeats > LONGEST_CHECKED_OUTPUT) return std::nullopt;
  static std::string expected;
  expected.clear();
  for (std::size_t index = 0; index < count; ++index) {
    expected += reference_text(format, words[index], convention);
  }
  const std::size_t once = expected.size();
  for (std::uint64_t done = 1; done < repeats; ++done) expected.append(expected, 0, once);
  return expected;
}

// The production path into a memory file: after flush_whole_blocks(512) it holds the whole
// 512-byte blocks of the expected bytes, as the floating-point refusal leaves them, after
// flush all of them.
void check_writer(const prepared_format& prepared, const std::string& input,
                  text_convention convention, kernel_set kernels, std::string_view expected) {
  static const int file = memory_file("format_fuzzer_output");
  rewind_file(file);
  static std::optional<output_writer> writer;  // one place, so no 64 KiB allocation per run
  writer.emplace(file, kernels);
  write_input(prepared, input, convention, kernels, *writer);
  const std::string_view whole_blocks = expected.substr(0, expected.size() / 512 * 512);
  if (prepared.refusal() == format_refusal::floating_point) {
    check(file_holds(file, whole_blocks), "a floating-point refusal wrote other than whole blocks");
  }
  writer->flush_whole_blocks(512);
  check(file_holds(file, whole_blocks), "flush_whole_blocks wrote other than the whole blocks");
  writer->flush();
  check(writer->error() == 0, "the output writer failed on a memory file");
  check(file_holds(file, expected), "the output differs from the reference");
}

// A full device: the writer keeps the error when there was output to write, and only then.
void check_write_error(const prepared_format& prepared, text_convention convention, bool writes) {
  static const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  check(full >= 0, "/dev/full could not be opened");
  static std::optional<output_writer> writer;
  writer.emplace(full);
  write_input(prepared, MIXED_INPUT.text, convention, best_kernel_set(), *writer);
  writer->flush();
  check(writer->error() == (writes ? ENOSPC : 0), "a write error lost or made up");
}

// The word cycle repeated until the writer's buffer fills and drains, when that takes no more
// than two blocks of input: every format that writes about as much as it reads. This is the
// costly case, so it is run with one kernel set, chosen by the format.
void check_across_buffers(const prepared_format& prepared, std::string_view format,
                          text_convention convention) {
  if (prepared.refusal()) return;  // only the first word counts
  std::uint64_t cycle_length = 0;
  for (const std::string& word : WORD_CYCLE.words(convention)) {
    cycle_length += reference_length(format, word, convention);
  }
  if (cycle_length == 0) return;
  const std::uint64_t repeats = (OUTPUT_ACROSS_BUFFERS + cycle_length - 1) / cycle_length;
  if (repeats * WORD_CYCLE.text.size() > LONGEST_CYCLE_INPUT) return;
  const std::optional<std::string_view> expected =
      expected_output(format, WORD_CYCLE.words(convention), convention, false, repeats);
  if (!expected) return;
  static const std::string longest_input = [] {
    std::string text;
    while (text.size() + WORD_CYCLE.text.size() <= LONGEST_CYCLE_INPUT) text += WORD_CYCLE.text;
    return text;
  }();
  static const std::vector<kernel_set> kernel_sets = testing::available_kernel_sets();
  check_writer(prepared, longest_input.substr(0, repeats * WORD_CYCLE.text.size()), convention,
               kernel_sets[format.size() % kernel_sets.size()], *expected);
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

// The refusal message as the driver writes it: the floating-point one as it stands, the others
// with the directive as it was typed, put in the convention.
void check_refusal_message(const format_plan& plan, const typed_format& typed,
                           const reference_refusal& expected, text_convention convention) {
  const std::string written =
      through_standard_error(refusal_message(plan.refusal.value(), typed.argument, convention));
  // The directive holds no escape, so it was typed from its first byte's place to its last's.
  const std::size_t typed_start = typed.typed_at[expected.at];
  const std::size_t typed_end = typed.typed_at[expected.end - 1] + 1;
  check(written == reference_message(expected.kind,
                                     typed.argument.substr(typed_start, typed_end - typed_start),
                                     convention),
        "the refusal message differs");
}

void check_convention(const format_plan& plan, std::string_view format, const typed_format& typed,
                      text_convention convention) {
  const prepared_format prepared(convention, plan);
  reference_output nothing;
  const std::optional<reference_refusal> expected =
      reference_format(format, "", convention, nothing);
  check(prepared.refusal() == (expected ? std::optional(expected->kind) : std::nullopt),
        "the refusal differs from the reference");
  check(plan.refusal.has_value() == expected.has_value() &&
            (!expected || (plan.refusal->offset == expected->at &&
                           plan.refusal->length == expected->end - expected->at)),
        "the refused directive differs from the reference");
  check_lengths(prepared, format, convention);
  const bool refused = expected.has_value();
  static const std::vector<kernel_set> kernel_sets = testing::available_kernel_sets();
  for (const fixed_input* input : {&BLANK_INPUT, &MIXED_INPUT}) {
    const std::optional<std::string_view> output =
        expected_output(format, input->words(convention), convention, refused);
    if (!output) continue;
    for (const kernel_set kernels : kernel_sets) {
      check_writer(prepared, input->text, convention, kernels, *output);
    }
    if (input == &MIXED_INPUT) check_write_error(prepared, convention, !output->empty());
  }
  check_across_buffers(prepared, format, convention);
  if (refused) check_refusal_message(plan, typed, *expected, convention);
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

  const std::string& format = translated.text;
  // The reference itself agrees with the C library where the two overlap.
  if (in_printf_subset(format)) {
    for (const char* word : {"a", "word", LONG_WORD.c_str()}) {
      check(reference_text(format, word, text_convention::lf) == through_snprintf(format, word),
            "the reference formatter differs from snprintf");
    }
  }
  const format_plan plan = parse_format(format);
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    check_convention(plan, format, {argument, expected.typed_at}, convention);
  }
  return 0;
}
