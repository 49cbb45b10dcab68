// Runs the built tool as a user would and compares every byte it writes and its exit status.
//
// WORDFMT_TEST_SLICE=valgrind, wine or qemu makes only the tests marked for that slice, for the
// scripts that wrap the tool in valgrind (tests/valgrind-slice) or Wine (.ci/windows), and for a
// cross build's ctest, which runs its tool under qemu-user; unset, every test is made.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "byte_comparison.hpp"
#include "expected_help.hpp"
#include "parallel_run.hpp"
#include "print_words.hpp"
#include "process.hpp"
#include "test_kit.hpp"

namespace wordfmt {

// Here, in the enum's own namespace, for gtest to find.
void PrintTo(text_convention convention, std::ostream* out) {
  *out << (convention == text_convention::lf ? "lf" : "crlf");
}

}  // namespace wordfmt

namespace wordfmt::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string convention_name(text_convention convention) {
  return convention == text_convention::lf ? "lf" : "crlf";
}

// Whether the run's WORDFMT_TEST_SLICE takes a test marked this way.
bool in_chosen_slice(bool under_valgrind, bool under_wine, bool under_qemu) {
  const char* chosen = std::getenv("WORDFMT_TEST_SLICE");
  if (chosen == nullptr || *chosen == '\0') return true;
  if (chosen == "valgrind"sv) return under_valgrind;
  if (chosen == "wine"sv) return under_wine;
  if (chosen == "qemu"sv) return under_qemu;
  throw std::invalid_argument("WORDFMT_TEST_SLICE is valgrind, wine, qemu or empty, not "s +
                              chosen);
}

std::vector<std::string> command_for(text_convention convention) {
  const char* configured = std::getenv(
      convention == text_convention::lf ? "WORDFMT_TEST_LF_COMMAND" : "WORDFMT_TEST_CRLF_COMMAND");
  if (configured != nullptr && *configured != '\0') return split_command(configured);
  return {convention == text_convention::lf ? WORDFMT_LF_BINARY : WORDFMT_CRLF_BINARY};
}

// The driver run by the helper whose no-op signal handler keeps interrupting its calls.
std::vector<std::string> interrupted_command_for(text_convention convention) {
  return {convention == text_convention::lf ? WORDFMT_INTERRUPTED_LF_BINARY
                                            : WORDFMT_INTERRUPTED_CRLF_BINARY};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A scratch folder holding the input file, removed with the test.
class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = ::testing::TempDir() + "wordfmt-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  ~scratch_folder() {
    unlink(input_path().c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string input_path() const { return path_ + "/" + input_name_; }
  void name_input(std::string name) { input_name_ = std::move(name); }
  std::string write_input(const std::string& content) const {
    std::ofstream(input_path(), std::ios::binary) << content;
    return input_path();
  }

 private:
  std::string path_;
  std::string input_name_ = "input";
};

// How the input reaches the tool.
enum class input_kind {
  file,            // `input` written to {input}
  gigabyte_hole,   // {input} is a sparse file of 1 GiB, all NUL bytes
  standard_input,  // `input` through a pipe; name it /dev/stdin
  fifo,            // {input} is a FIFO; a writer sends `input`, then goes away
  late_fifo,       // the same, with the writer coming a moment after the tool opens it
  late_nonblocking_standard_input,  // standard_input, non-blocking, empty until a moment in
  file_as_standard_input,           // `input` written to {input}, which is standard input too
};

// A row's input: bytes given in the row, or made only when the row runs, since some are large.
class input_text {
 public:
  input_text(std::string bytes = {}) : make_([bytes = std::move(bytes)] { return bytes; }) {}
  input_text(const char* bytes) : input_text(std::string(bytes)) {}
  template <std::invocable Maker>
  input_text(Maker make) : make_(std::move(make)) {}

  std::string operator()() const { return make_(); }

 private:
  std::function<std::string()> make_;
};

// What a row expects on an output. Text given in the row is the lf bytes, expected with every
// line feed as CR LF under crlf; a maker gives the bytes themselves, for the convention, made
// only when the row runs.
class expected_text {
 public:
  expected_text(std::string lf_text = {})
      : make_([lf_text = std::move(lf_text)](text_convention convention) {
          return in_test_convention(convention, lf_text);
        }) {}
  expected_text(const char* lf_text) : expected_text(std::string(lf_text)) {}
  template <std::invocable<text_convention> Maker>
  expected_text(Maker make) : make_(std::move(make)) {}

  std::string operator()(text_convention convention) const { return make_(convention); }

 private:
  std::function<std::string(text_convention)> make_;
};

// One run of the tool, in both conventions unless `only_in` says otherwise. In arguments and
// expected_err, {input} stands for the input file's path and {dir} for its folder. Every member
// has a default, so that a row states only what differs from a plain run.
struct end_to_end_row {
  std::string name;
  std::optional<text_convention> only_in = {};
  std::vector<std::string> arguments = {};
  input_kind input_as = input_kind::file;
  std::string input_file = "input";  // the name of {input} in {dir}
  input_text input = {};
  output_target output = output_target::pipe;
  std::size_t output_size_limit = 0;  // for size_limited_file
  expected_text expected_out = {};
  expected_text expected_err = {};
  int expected_status = 0;
  bool interrupted = false;    // run by the helper whose no-op signal handler keeps firing
  bool endless_input = false;  // standard input repeats `input` until the tool stops reading
  child_settings child = {};
  std::chrono::seconds deadline = std::chrono::seconds(120);  // then the run is killed
  bool uninstrumented_only = false;  // a sanitizer's runtime would change what is measured
  bool under_valgrind = false;
  bool under_wine = true;
  bool under_qemu = true;
};

// Why the row cannot be in a slice it is marked for, or nothing.
std::string misplaced_in_slices(const end_to_end_row& row) {
  const bool posix_only_output =
      row.output == output_target::terminal || row.output == output_target::dev_full;
  if (row.under_wine && posix_only_output) {
    return "a Windows program cannot be given a terminal or /dev/full";
  }
  if (row.interrupted && (row.under_valgrind || row.under_wine || row.under_qemu)) {
    return "the interrupting helper runs the tool natively, outside any slice's wrapper";
  }
  return "";
}

// The same bytes in both conventions.
expected_text exactly(std::string bytes) {
  return [bytes = std::move(bytes)](text_convention) { return bytes; };
}

// Each word of the input between `before` and `after`, as the format before!-Nsafter writes it
// with N the `width`.
expected_text each_word(input_text input, std::string before, std::string after,
                        std::size_t width = 0) {
  return [=](text_convention convention) {
    std::string lf_text;
    for (const std::string& word : reference_words(input(), convention)) {
      lf_text.append(before).append(word);
      if (word.size() < width) lf_text.append(width - word.size(), ' ');
      lf_text.append(after);
    }
    return in_test_convention(convention, lf_text);
  };
}

// The first byte of each word, as `!.1s` writes them.
expected_text first_letters(input_text input) {
  return [=](text_convention convention) {
    std::string letters;
    for (const std::string& word : reference_words(input(), convention)) letters += word[0];
    return letters;
  };
}

expected_text first_bytes(expected_text whole, std::size_t count) {
  return [=](text_convention convention) { return whole(convention).substr(0, count); };
}

const std::string HELP_TEXT(EXPECTED_HELP_TEXT);

// Written with CR LF in both conventions.
const std::string FLOATING_POINT_REFUSAL = "\r\nprintf : floating point formats not linked\r\n";
const std::string NO_SPACE = "Unable to write to standard output: No space left on device\n";
const std::string TOO_LONG = "A word in {input} is longer than 1048576 bytes\n";

const std::size_t WORD_LIMIT = std::size_t{1} << 20;
constexpr std::size_t WIDE_FIELD = 3'000'000;  // the width in the format of its row
constexpr std::size_t TEN_MILLION = 10'000'000;

// A word of `length` bytes, between the text given.
std::string long_word(std::size_t length, std::string_view before = "",
                      std::string_view after = "") {
  return std::string(before).append(length, 'w').append(after);
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (; count > 0; --count) text += unit;
  return text;
}

std::string numbered_words(std::size_t count) {
  std::string words;
  for (std::size_t number = 0; number < count; ++number) {
    words.append("w").append(std::to_string(number)).append(number % 8 == 7 ? "\r\n" : " ");
  }
  return words;
}

// A binary full of NUL, Ctrl-Z, CR and bytes above 0x7f: the tool's own, whose symbol table,
// unlike a test binary's, stays far below the longest word held in every build.
std::string binary_input() {
  return WORDFMT_LF_BINARY;
}

std::string file_contents(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  std::string contents = read_whole(file);
  close(file);
  return contents;
}

// Ten million one-byte words, letters apart by one whitespace byte each.
std::string one_byte_words() {
  std::string words(2 * TEN_MILLION, ' ');
  for (std::size_t index = 0; index < TEN_MILLION; ++index) {
    words[2 * index] = static_cast<char>('a' + index % 26);
    if (index % 10 == 9) words[2 * index + 1] = '\n';
  }
  return words;
}

std::string one_byte_words_joined() {
  std::string letters(TEN_MILLION, ' ');
  for (std::size_t index = 0; index < TEN_MILLION; ++index) {
    letters[index] = static_cast<char>('a' + index % 26);
  }
  return letters;
}

// The longest argument Linux passes: MAX_ARG_STRLEN, 32 pages with the terminating NUL.
constexpr std::size_t LONGEST_ARGUMENT = 32 * 4096 - 1;
const std::string DIRECTIVE_UNIT = "!s!-3.1s";

std::string longest_format() {
  std::string format;
  while (format.size() + DIRECTIVE_UNIT.size() <= LONGEST_ARGUMENT) format += DIRECTIVE_UNIT;
  return format + std::string(LONGEST_ARGUMENT - format.size(), '|');
}

std::string through_longest_format(std::string_view word) {
  std::string unit = std::string(word) + word[0] + "  ";
  std::string text;
  for (std::size_t count = LONGEST_ARGUMENT / DIRECTIVE_UNIT.size(); count > 0; --count) {
    text += unit;
  }
  return text + std::string(LONGEST_ARGUMENT % DIRECTIVE_UNIT.size(), '|');
}

std::vector<end_to_end_row> command_line_rows() {
  return {
      {.name = "no_argument",
       .expected_out = HELP_TEXT,
       .expected_status = 1,
       .under_valgrind = true},
      {.name = "one_argument",
       .arguments = {"!s"},
       .expected_out = HELP_TEXT,
       .expected_status = 1},
      {.name = "three_arguments",
       .arguments = {"!s\\n", "{input}", "{input}"},
       .input = "a b\n",
       .expected_out = HELP_TEXT,
       .expected_status = 1},
      {.name = "example",
       .arguments = {"-+!s & \\n", "{input}"},
       .input = "a.obj\nb.obj\n",
       .expected_out = "-+a.obj & \n-+b.obj & \n",
       .under_valgrind = true},
      {.name = "missing_input",
       .arguments = {"!s", "{dir}/absent"},
       .expected_err = "Unable to open {dir}/absent for reading\n",
       .expected_status = 1,
       .under_valgrind = true},
      // "-" is standard input; a file of that name is reached by a path.
      {.name = "dash_reads_standard_input",
       .only_in = text_convention::crlf,
       .arguments = {"[!s]", "-"},
       .input_as = input_kind::standard_input,
       .input = "a b\r\nc\x1a",
       .expected_out = "[a][b][c]"},
      {.name = "dash_reads_standard_input_as_bytes",
       .only_in = text_convention::lf,
       .arguments = {"[!s]", "-"},
       .input_as = input_kind::standard_input,
       .input = "a b\r\nc\x1a",
       .expected_out = "[a][b][c\x1a]"},
      {.name = "file_named_dash",
       .arguments = {"[!s]", "{dir}/-"},
       .input_file = "-",
       .input = "x",
       .expected_out = "[x]"},
      // Names outside any ANSI code page open, and messages show them as typed.
      {.name = "name_outside_the_ansi_code_page",
       .arguments = {"[!s]", "{input}"},
       .input_file = "\xe5\x8d\x95\xe8\xaf\x8d.txt",
       .input = "a",
       .expected_out = "[a]"},
      {.name = "missing_name_outside_the_ansi_code_page",
       .arguments = {"!s", "{dir}/w\xc3\xb6rter-\xe5\x8d\x95\xe8\xaf\x8d.txt"},
       .expected_err = "Unable to open {dir}/w\xc3\xb6rter-\xe5\x8d\x95\xe8\xaf\x8d.txt for "
                       "reading\n",
       .expected_status = 1},
      {.name = "missing_input_before_bad_escape",
       .arguments = {"\\q", "{dir}/absent"},
       .expected_err = "Unable to open {dir}/absent for reading\n",
       .expected_status = 1},
      // Windows refuses to open a directory where POSIX fails its first read: .ci/windows
      // checks the Windows message.
      {.name = "directory_input",
       .arguments = {"!s", "{dir}"},
       .expected_err = "Unable to read {dir}: Is a directory\n",
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
  };
}

std::vector<end_to_end_row> format_translation_rows() {
  return {
      {.name = "escapes",
       .arguments = {"\\\\|\\f|\\t|!s\\n", "{input}"},
       .input = "w",
       .expected_out = "\\|\f|\t|w\n",
       .under_valgrind = true},
      {.name = "escaped_backslash_before_n",
       .arguments = {"\\\\n", "{input}"},
       .input = "a b",
       .expected_out = "\\n\\n"},
      {.name = "percent_typed_directly",
       .arguments = {"%s!s", "{input}"},
       .input = "a",
       .expected_out = "aa"},
      {.name = "double_bang", .arguments = {"!!", "{input}"}, .input = "a b", .expected_out = "%%"},
      {.name = "empty_format", .arguments = {"", "{input}"}, .input = "a b c"},
      {.name = "escape_r",
       .arguments = {"!s\\r", "{input}"},
       .input = "a",
       .expected_err = "Unrecognized C character \\r\n",
       .expected_status = 1},
      {.name = "escape_upper_n",
       .arguments = {"\\N", "{input}"},
       .input = "a",
       .expected_err = "Unrecognized C character \\N\n",
       .expected_status = 1},
      {.name = "escape_bang",
       .arguments = {"\\!s", "{input}"},
       .input = "a",
       .expected_err = "Unrecognized C character \\!\n",
       .expected_status = 1},
      {.name = "escape_stops_at_first",
       .arguments = {"\\q\\z", "{input}"},
       .input = "a",
       .expected_err = "Unrecognized C character \\q\n",
       .expected_status = 1},
      {.name = "trailing_backslash",
       .arguments = {"!s\\", "{input}"},
       .input = "a",
       .expected_err = "Unrecognized C character \\\0\n"s,
       .expected_status = 1,
       .under_valgrind = true},
  };
}

std::vector<end_to_end_row> word_rows() {
  return {
      {.name = "all_six_whitespace_bytes",
       .arguments = {"[!s]", "{input}"},
       .input = " \t\n\v\f\r one\v\vtwo\f\tthree\n\r\n",
       .expected_out = "[one][two][three]",
       .under_valgrind = true},
      {.name = "last_word_without_line_end",
       .arguments = {"[!s]", "{input}"},
       .input = "a\nb",
       .expected_out = "[a][b]"},
      {.name = "empty_input", .arguments = {"[!s]\\n", "{input}"}},
      {.name = "whitespace_only", .arguments = {"[!s]\\n", "{input}"}, .input = " \n\t\v\f\r\n"},
      {.name = "format_without_directive",
       .arguments = {"x", "{input}"},
       .input = "one two three four five\n",
       .expected_out = "xxxxx"},
      {.name = "bytes_above_127",
       .arguments = {"<!s>", "{input}"},
       .input = "\xc3\xa9t\xc3\xa9 \xff",
       .expected_out = "<\xc3\xa9t\xc3\xa9><\xff>"},
      {.name = "nul_bytes_are_word_bytes",
       .arguments = {"<!s>", "{input}"},
       .input = "a\0b \0"s,
       .expected_out = "<a\0b><\0>"s,
       .under_valgrind = true},
      {.name = "word_longer_than_127_bytes",
       .arguments = {"<!s>", "{input}"},
       .input = long_word(300),
       .expected_out = long_word(300, "<", ">")},
      {.name = "word_at_the_limit",
       .arguments = {"!s", "{input}"},
       .input = long_word(WORD_LIMIT, " ", "\n"),
       .expected_out = long_word(WORD_LIMIT),
       .under_valgrind = true},
      {.name = "word_past_the_limit",
       .arguments = {"[!s]", "{input}"},
       .input = long_word(WORD_LIMIT + 1, "first ", " last"),
       .expected_out = "[first]",
       .expected_err = TOO_LONG,
       .expected_status = 1,
       .under_valgrind = true},
      {.name = "lone_cr_between_letters_lf",
       .only_in = text_convention::lf,
       .arguments = {"[!s]", "{input}"},
       .input = "a\rb",
       .expected_out = "[a][b]"},
      {.name = "lone_cr_between_letters_crlf",
       .only_in = text_convention::crlf,
       .arguments = {"[!s]", "{input}"},
       .input = "a\rb",
       .expected_out = "[ab]",
       .under_valgrind = true},
      {.name = "ctrl_z_is_a_byte_lf",
       .only_in = text_convention::lf,
       .arguments = {"[!s]", "{input}"},
       .input = "a b\x1a c",
       .expected_out = "[a][b\x1a][c]"},
      {.name = "ctrl_z_ends_the_data_crlf",
       .only_in = text_convention::crlf,
       .arguments = {"[!s]", "{input}"},
       .input = "a b\x1a c",
       .expected_out = "[a][b]",
       .under_valgrind = true},
      {.name = "crlf_lines",
       .arguments = {"!s\\n", "{input}"},
       .input = "a\r\nb\r\n",
       .expected_out = "a\nb\n",
       .under_valgrind = true},
  };
}

std::vector<end_to_end_row> directive_rows() {
  return {
      {.name = "left_justified",
       .arguments = {"!-8s|", "{input}"},
       .input = "abc",
       .expected_out = "abc     |"},
      {.name = "right_justified",
       .arguments = {"!8s|", "{input}"},
       .input = "abc",
       .expected_out = "     abc|"},
      {.name = "precision",
       .arguments = {"!.2s|!5.2s|!.s|", "{input}"},
       .input = "abc",
       .expected_out = "ab|   ab||",
       .under_valgrind = true},
      {.name = "ignored_flags_and_sizes",
       .arguments = {"!ls!hs!Ns!Fs!+s!#s! s|!05s", "{input}"},
       .input = "ab",
       .expected_out = "ababababababab|   ab"},
      // A run of size letters is skipped whole, however long, and the literal after it kept.
      {.name = "runs_of_size_letters",
       .arguments = {"!lls|!hhs|!-4Lhs\\n", "{input}"},
       .input = "ab cd",
       .expected_out = "ab|ab|ab  \ncd|cd|cd  \n"},
      {.name = "percent_pairs",
       .arguments = {"!!|%s%", "{input}"},
       .input = "a b",
       .expected_out = "%|a%%|b%"},
      {.name = "uninterpretable_rest_is_text",
       .arguments = {"<!q>!s", "{input}"},
       .input = "a b",
       .expected_out = "<%q>%s<%q>%s",
       .under_valgrind = true},
      {.name = "zero_then_minus_is_text",
       .arguments = {"!0-5s|", "{input}"},
       .input = "ab",
       .expected_out = "%0-5s|"},
      {.name = "minus_then_zero",
       .arguments = {"!-05s|", "{input}"},
       .input = "ab",
       .expected_out = "ab   |"},
      {.name = "repeated_word",
       .arguments = {"!s=!-4s|\\n", "{input}"},
       .input = "abc de",
       .expected_out = "abc=abc |\nde=de  |\n",
       .under_valgrind = true},
      {.name = "long_format",
       .arguments = {std::string(1000, 'f') + "!s", "{input}"},
       .input = "w",
       .expected_out = std::string(1000, 'f') + "w",
       .under_valgrind = true},
  };
}

// Refusals, when the first word reaches them.
std::vector<end_to_end_row> refusal_rows() {
  return {
      {.name = "floating_point",
       .arguments = {"x!f", "{input}"},
       .input = "a b c",
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1,
       .under_valgrind = true},
      {.name = "floating_point_after_the_word",
       .arguments = {"!s!e", "{input}"},
       .input = "a",
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1},
      {.name = "floating_point_whole_blocks",
       .arguments = {"!600s!f", "{input}"},
       .input = "abc",
       .expected_out = std::string(512, ' '),
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1,
       .under_valgrind = true},
      {.name = "floating_point_short_of_a_block",
       .arguments = {"!300s!f", "{input}"},
       .input = "abc",
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1},
      {.name = "floating_point_blocks_count_lf",
       .only_in = text_convention::lf,
       .arguments = {"!511s\\n!G", "{input}"},
       .input = "a",
       .expected_out = std::string(510, ' ') + "a\n",
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1},
      // The CR of the word's CR LF ends the block.
      {.name = "floating_point_blocks_count_crlf",
       .only_in = text_convention::crlf,
       .arguments = {"!511s\\n!G", "{input}"},
       .input = "a",
       .expected_out = exactly(std::string(510, ' ') + "a\r"),
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1},
      {.name = "floating_point_without_words", .arguments = {"!f", "{input}"}, .input = " \n"},
      // A terminal takes each word's output at once, so the text before the refusal is there.
      {.name = "terminal_sees_output_before_a_floating_point_refusal",
       .arguments = {"x!f", "{input}"},
       .input = "a b c",
       .output = output_target::terminal,
       .expected_out = "x",
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "integer_conversion",
       .arguments = {"a!d", "{input}"},
       .input = "w x",
       .expected_out = "a",
       .expected_err = "Directive !d takes an argument other than the word\n",
       .expected_status = 1,
       .under_valgrind = true},
      {.name = "star_width",
       .arguments = {"!s!*s", "{input}"},
       .input = "w x",
       .expected_out = "w",
       .expected_err = "Directive !*s takes an argument other than the word\n",
       .expected_status = 1,
       .under_valgrind = true},
      {.name = "star_precision",
       .arguments = {"!-.*s", "{input}"},
       .input = "w",
       .expected_err = "Directive !-.*s takes an argument other than the word\n",
       .expected_status = 1},
      // A message names the directive as it was typed, '%' or '!', after any escape.
      {.name = "directive_typed_with_percent",
       .arguments = {"%s%5d", "{input}"},
       .input = "w",
       .expected_out = "w",
       .expected_err = "Directive %5d takes an argument other than the word\n",
       .expected_status = 1},
      {.name = "directive_after_escapes",
       .arguments = {"\\t\\\\!-0.3Lx", "{input}"},
       .input = "w",
       .expected_out = "\t\\",
       .expected_err = "Directive !-0.3Lx takes an argument other than the word\n",
       .expected_status = 1},
      {.name = "width_too_large",
       .arguments = {"!2147483648s", "{input}"},
       .input = "w",
       .expected_err = "Width or precision in !2147483648s is larger than 2147483647\n",
       .expected_status = 1,
       .under_valgrind = true},
      // Numbers that wrap modulo 2^32 where they are summed in a 32-bit size_t.
      {.name = "width_that_wraps_a_32_bit_size",
       .arguments = {"!99999999999s", "{input}"},
       .input = "w",
       .expected_err = "Width or precision in !99999999999s is larger than 2147483647\n",
       .expected_status = 1},
      {.name = "width_of_2_to_the_32",
       .arguments = {"!4294967296s|", "{input}"},
       .input = "w",
       .expected_err = "Width or precision in !4294967296s is larger than 2147483647\n",
       .expected_status = 1},
      {.name = "precision_past_2_to_the_32",
       .arguments = {"!.4294967299s", "{input}"},
       .input = "w",
       .expected_err = "Width or precision in !.4294967299s is larger than 2147483647\n",
       .expected_status = 1},
      {.name = "precision_too_large",
       .arguments = {"!.1234567890123456789012345678901234567890s", "{input}"},
       .input = "w",
       .expected_err = "Width or precision in !.1234567890123456789012345678901234567890s is "
                       "larger than 2147483647\n",
       .expected_status = 1,
       .under_valgrind = true},
  };
}

// Slow readers, short writes and interrupted calls: the same bytes as a plain run. These and
// the faults below stay out of Wine: they need FIFOs, signals, resource limits or /dev files.
// The interrupted rows stay out of qemu too: the interrupting helper is built for this machine.
std::vector<end_to_end_row> interruption_rows() {
  const input_text many_words = [] { return numbered_words(100'000); };
  return {
      {.name = "slow_reader",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::slow_reader,
       .expected_out = each_word(many_words, "<", ">\n"),
       .under_valgrind = true,
       .under_wine = false},
      {.name = "interrupted_reads_and_writes",
       .arguments = {"<!s>\\n", "/dev/stdin"},
       .input_as = input_kind::standard_input,
       .input = many_words,
       .output = output_target::slow_reader,
       .expected_out = each_word(many_words, "<", ">\n"),
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
      {.name = "interrupted_waiting_reads",
       .arguments = {"<!s>\\n", "{input}"},
       .input_as = input_kind::fifo,
       .input = many_words,
       .expected_out = each_word(many_words, "<", ">\n"),
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
      {.name = "interrupted_open_of_a_fifo",
       .arguments = {"<!s>\\n", "{input}"},
       .input_as = input_kind::late_fifo,
       .input = "ab cd",
       .expected_out = "<ab>\n<cd>\n",
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
      {.name = "interrupted_wide_writes",
       .arguments = {"!-300s|", "{input}"},
       .input = many_words,
       .expected_out = each_word(many_words, "", "|", 300),
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
      // A full non-blocking pipe is waited on in poll, which the signals keep cutting short.
      {.name = "interrupted_waits_for_a_non_blocking_slow_reader",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::nonblocking_slow_reader,
       .expected_out = each_word(many_words, "<", ">\n"),
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
  };
}

// The tool with its `ordinal`th allocation of exactly `bytes` bytes failing, as when memory
// runs out there.
child_settings failing_allocation(std::size_t bytes, int ordinal = 1) {
  return {.environment = {"LD_PRELOAD=" WORDFMT_ALLOCATION_FAILURE_LIBRARY,
                          "WORDFMT_TEST_FAIL_ALLOCATION=" + std::to_string(bytes) + ":" +
                              std::to_string(ordinal)}};
}

std::vector<end_to_end_row> write_error_rows() {
  const input_text many_words = [] { return numbered_words(100'000); };
  // Refused for the argument it would take, and long enough that the message's growth to hold
  // "Directive " and the directive with a NUL is of a size that nothing else asks for.
  const std::string refused_directive_of_flags = "!" + std::string(60, '-') + "d";
  const std::size_t message_with_directive_bytes =
      std::string_view("Directive ").size() + refused_directive_of_flags.size() + 1;
  // Standard input by a name of a length no other path has: likewise for "A word in " and it.
  const std::string long_standard_input_name = "/dev/" + repeated("./", 40) + "stdin";
  const std::size_t message_with_name_bytes =
      std::string_view("A word in ").size() + long_standard_input_name.size() + 1;
  return {
      // The first write fails and later ones would succeed: the error still stops the output,
      // so what reaches it never has a hole where the failed buffer was.
      {.name = "only_the_first_write_fails",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .expected_err = "Unable to write to standard output: Input/output error\n",
       .expected_status = 1,
       .child = {.environment = {"LD_PRELOAD=" WORDFMT_FIRST_WRITE_FAILURE_LIBRARY,
                                 "WORDFMT_TEST_FAIL_FIRST_WRITE=1"}},
       .under_wine = false,
       .under_qemu = false},  // the preloaded library is built for this machine
      {.name = "write_error_is_reported_and_fails_the_run",
       .arguments = {"!s\\n", "{input}"},
       .input = "a b c\n",
       .output = output_target::dev_full,
       .expected_err = NO_SPACE,
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "help_text_write_error_is_reported",
       .output = output_target::dev_full,
       .expected_err = NO_SPACE,
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "dev_full_stops_the_run",
       .arguments = {"!s\\n", "{input}"},
       .input = many_words,
       .output = output_target::dev_full,
       .expected_err = NO_SPACE,
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "file_size_limit_reached_mid_run",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::size_limited_file,
       .output_size_limit = 100'000,
       .expected_out = first_bytes(each_word(many_words, "<", ">\n"), 100'000),
       .expected_err = "Unable to write to standard output: File too large\n",
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "reader_closes_the_pipe_early",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::closing_reader,
       .expected_out = first_bytes(each_word(many_words, "<", ">\n"), CLOSING_READER_TAKES),
       .expected_status = 128 + SIGPIPE,
       .under_valgrind = true,
       .under_wine = false},

      // After the first failed write nothing more is made: a run that went on padding 10,000
      // fields of 2 GiB would take minutes, and one that went on reading would never end, so
      // either would outlast its deadline.
      {.name = "wide_fields_stop_at_a_full_disk",
       .arguments = {repeated("!2147483647s", 10000), "{input}"},
       .input = "w",
       .output = output_target::dev_full,
       .expected_err = NO_SPACE,
       .expected_status = 1,
       .deadline = std::chrono::seconds(30),
       .under_wine = false},
      {.name = "wide_fields_stop_at_a_closed_pipe",
       .arguments = {repeated("!2147483647s", 10000), "{input}"},
       .input = "w",
       .output = output_target::closing_reader,
       .expected_out = std::string(CLOSING_READER_TAKES, ' '),
       .expected_err = "Unable to write to standard output: Broken pipe\n",
       .expected_status = 1,
       .child = {.ignore_sigpipe = true},
       .deadline = std::chrono::seconds(30),
       .under_wine = false},
      {.name = "endless_input_stops_at_a_full_disk",
       .arguments = {"!s\\n", "/dev/stdin"},
       .input_as = input_kind::standard_input,
       .input = "y\n",
       .output = output_target::dev_full,
       .expected_err = NO_SPACE,
       .expected_status = 1,
       .endless_input = true,
       .deadline = std::chrono::seconds(30),
       .under_wine = false},

      // Messages follow the output written before them, on a shared descriptor too.
      {.name = "message_after_the_output_before_it",
       .arguments = {"x!s!d", "{input}"},
       .input = "alpha beta",
       .output = output_target::shared_with_error,
       .expected_out = "xalphaDirective !d takes an argument other than the word\n",
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},

      // Closing a standard output that was never open is no failure; a close that fails is.
      {.name = "no_standard_output_and_no_words",
       .arguments = {"!s\\n", "{input}"},
       .input = " \n",
       .output = output_target::closed,
       .under_wine = false},
      {.name = "no_standard_output_for_the_words",
       .arguments = {"!s\\n", "{input}"},
       .input = "a",
       .output = output_target::closed,
       .expected_err = "Unable to write to standard output: Bad file descriptor\n",
       .expected_status = 1,
       .under_wine = false},
      {.name = "failed_close_of_standard_output",
       .arguments = {"!s\\n", "{input}"},
       .input = "a",
       .expected_out = "a\n",
       .expected_err = "Unable to write to standard output: Input/output error\n",
       .expected_status = 1,
       .child = {.environment = {"LD_PRELOAD=" WORDFMT_CLOSE_FAILURE_LIBRARY,
                                 "WORDFMT_TEST_FAIL_CLOSE=1"}},
       .under_wine = false,
       .under_qemu = false},  // the preloaded library is built for this machine

      // A non-blocking pipe that is full is waited on, not given up on.
      {.name = "non_blocking_slow_reader",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::nonblocking_slow_reader,
       .expected_out = each_word(many_words, "<", ">\n"),
       .under_wine = false},

      // Only the format grows with what is given; a format too large for memory is refused.
      {.name = "format_larger_than_memory",
       .arguments = {repeated("!s", 65535), "{input}"},
       .input = "a",
       .expected_err = "Unable to hold the format in memory\n",
       .expected_status = 1,
       // Room to start (a plain run fits in 4 MiB), but not for the plan of 65535 directives
       // (over 8 MiB in all).
       .child = {.address_space_limit = std::size_t{8} << 20},
       .uninstrumented_only = true,
       .under_wine = false,
       .under_qemu = false},  // qemu itself needs more address space than that
      // Memory that runs out as the refusal's message is composed, with the format: before any
      // word is written.
      {.name = "memory_running_out_as_a_refused_format_is_prepared",
       .arguments = {"<!s>" + refused_directive_of_flags, "{input}"},
       .input = "a b",
       .expected_err = "Unable to hold the format in memory\n",
       .expected_status = 1,
       .child = failing_allocation(message_with_directive_bytes),
       .uninstrumented_only = true,  // a sanitizer's allocator is its own
       .under_wine = false,
       .under_qemu = false},
      // Memory that runs out after words are buffered, while the too-long word's message is
      // composed: the words come out first, then the one message, as from memory running out
      // anywhere.
      {.name = "memory_running_out_after_buffered_output",
       .arguments = {"<!s>", long_standard_input_name},
       .input_as = input_kind::standard_input,
       .input = long_word(WORD_LIMIT + 1, "a "),
       .expected_out = "<a>",
       .expected_err = "Unable to hold the format in memory\n",
       .expected_status = 1,
       .child = failing_allocation(message_with_name_bytes),
       .uninstrumented_only = true,  // a sanitizer's allocator is its own
       .under_wine = false,
       .under_qemu = false},
  };
}

// Descriptors a shell may hand over: non-blocking ones, and the input as its own output.
std::vector<end_to_end_row> handed_over_descriptor_rows() {
  const input_text many_words = [] { return numbered_words(100'000); };
  const expected_text many_words_unchanged = [many_words](text_convention) { return many_words(); };
  return {
      {.name = "non_blocking_input_given_words_later",
       .arguments = {"[!s]", "-"},
       .input_as = input_kind::late_nonblocking_standard_input,
       .input = "late words",
       .expected_out = "[late][words]",
       .under_valgrind = true,
       .under_wine = false},
      {.name = "interrupted_wait_for_a_non_blocking_input",
       .arguments = {"[!s]", "-"},
       .input_as = input_kind::late_nonblocking_standard_input,
       .input = "late words",
       .expected_out = "[late][words]",
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
      {.name = "full_non_blocking_output_closed_by_its_reader",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::nonblocking_full_then_closed,
       .expected_status = 128 + SIGPIPE,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "full_non_blocking_output_closed_with_sigpipe_ignored",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::nonblocking_full_then_closed,
       .expected_err = "Unable to write to standard output: Broken pipe\n",
       .expected_status = 1,
       .child = {.ignore_sigpipe = true},
       .under_wine = false},
      // Full for good, and hung up: waiting again would spin until killed.
      {.name = "full_non_blocking_terminal_that_hung_up",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::nonblocking_hung_up_terminal,
       .expected_err = "Unable to write to standard output: Input/output error\n",
       .expected_status = 1,
       .deadline = std::chrono::seconds(20),
       .under_wine = false},
      // Windows has no SIGPIPE: its closed pipe is reported as one.
      {.name = "pipe_closed_by_its_reader_with_sigpipe_ignored",
       .arguments = {"<!s>\\n", "{input}"},
       .input = many_words,
       .output = output_target::closing_reader,
       .expected_out = first_bytes(each_word(many_words, "<", ">\n"), CLOSING_READER_TAKES),
       .expected_err = "Unable to write to standard output: Broken pipe\n",
       .expected_status = 1,
       .child = {.ignore_sigpipe = true}},

      // Reading a file that is being written would read its own output, without end.
      {.name = "input_appended_to_itself",
       .arguments = {"!s\\n", "{input}"},
       .input = many_words,
       .output = output_target::appended_file,
       .expected_out = many_words_unchanged,
       .expected_err = "Unable to read {input}: it is also standard output\n",
       .expected_status = 1,
       .deadline = std::chrono::seconds(20),  // one that reads its own output never ends
       .under_valgrind = true},
      {.name = "standard_input_appended_to_itself",
       .arguments = {"!s\\n", "-"},
       .input_as = input_kind::file_as_standard_input,
       .input = many_words,
       .output = output_target::appended_file,
       .expected_out = many_words_unchanged,
       .expected_err = "Unable to read -: it is also standard output\n",
       .expected_status = 1,
       .deadline = std::chrono::seconds(20)},
      {.name = "input_emptied_by_its_own_redirection",
       .arguments = {"!s\\n", "{input}"},
       .input = many_words,
       .output = output_target::truncated_file,
       .under_valgrind = true},
  };
}

// A regular file of PARALLEL_FROM bytes or more is formatted in pieces on several threads,
// where the machine has them: every rule of the output holds there as in a serial run. The
// file size limit falls in neither a whole piece nor a whole buffer.
constexpr std::size_t PIECES_FILE_SIZE_LIMIT = 2'500'000;
// 34.9 MB of words, just over PARALLEL_FROM; 43 MB written with `<!s>\n`.
constexpr std::size_t LARGE_WORD_COUNT = 4'000'000;

// Where word `number` of numbered_words starts in the input, and how many bytes `<!s>\n`
// writes for the words before it in each convention.
struct numbered_position {
  std::size_t input = 0;
  std::size_t lf_output = 0;
  std::size_t output(text_convention convention) const {
    // A line end for each word, and a CR more for each in crlf; no word holds a CR.
    return convention == text_convention::lf ? lf_output : lf_output + words;
  }
  std::size_t words = 0;
};

numbered_position position_of_word(std::size_t number) {
  numbered_position at;
  std::size_t digits = 1;
  for (std::size_t word = 0, next_digit = 10; word < number; ++word) {
    if (word == next_digit) {
      ++digits;
      next_digit *= 10;
    }
    at.input += 1 + digits + (word % 8 == 7 ? 2 : 1);
    at.lf_output += digits + 4;
  }
  at.words = number;
  return at;
}

// The word before which input faults fall: about 8 MB into the large input, in a piece that
// many others follow.
constexpr std::size_t FAULT_WORD = 1'000'000;
constexpr std::size_t SERIAL_BLOCK = std::size_t{64} << 10;

// A limit on the output halfway into the serial run's last, partial block before `end`, and one
// in the full block before that.
std::size_t in_last_block(std::size_t end) {
  if (end % SERIAL_BLOCK < 2) throw std::logic_error("the output ends at a block's end");
  return end / SERIAL_BLOCK * SERIAL_BLOCK + end % SERIAL_BLOCK / 2;
}
std::size_t in_full_block(std::size_t end) {
  return end / SERIAL_BLOCK * SERIAL_BLOCK - SERIAL_BLOCK / 2;
}

std::vector<end_to_end_row> parallel_rows() {
  const input_text large = [] { return numbered_words(LARGE_WORD_COUNT); };
  const expected_text large_in_brackets = each_word(large, "<", ">\n");
  // Ctrl-Z ends the data in crlf three quarters in; in lf it is a word's byte.
  const input_text large_with_a_mark = [] {
    std::string words = numbered_words(LARGE_WORD_COUNT);
    words[words.size() * 3 / 4] = '\x1a';
    return words;
  };
  const input_text word_too_long_late = [] {
    return numbered_words(LARGE_WORD_COUNT) + long_word(WORD_LIMIT + 1, "", " ") +
           numbered_words(1000);
  };
  const input_text long_word_first = [] {
    std::string word(200'000, ' ');
    for (std::size_t at = 0; at < word.size(); ++at) word[at] = static_cast<char>('a' + at % 26);
    return word + " " + numbered_words(LARGE_WORD_COUNT);
  };
  // The preloaded library fails the first write to standard output; it is built for this
  // machine, so not under qemu.
  const auto first_write_fails = [&](std::string name, output_target output) {
    return end_to_end_row{
        .name = std::move(name),
        .arguments = {"<!s>\\n", "{input}"},
        .input = large,
        .output = output,
        .output_size_limit = std::size_t{1} << 30,
        .expected_err = "Unable to write to standard output: Input/output error\n",
        .expected_status = 1,
        .child = {.environment = {"LD_PRELOAD=" WORDFMT_FIRST_WRITE_FAILURE_LIBRARY,
                                  "WORDFMT_TEST_FAIL_FIRST_WRITE=1"}},
        .under_wine = false,
        .under_qemu = false};
  };
  // A read at an offset, as only a run in pieces makes, meets the file shrunk or failing at a
  // chosen byte: the serial run would end there too.
  const numbered_position fault = position_of_word(FAULT_WORD);
  const auto input_fault = [](const char* variable, std::size_t at) {
    return child_settings{
        .environment = {"LD_PRELOAD=" WORDFMT_INPUT_FAULTS_LIBRARY,
                        std::string(variable).append("=").append(std::to_string(at))}};
  };
  const auto large_up_to = [](std::size_t end) {
    return [=] { return numbered_words(LARGE_WORD_COUNT).substr(0, end); };
  };
  const std::size_t shrinks_at = fault.input + 3;  // inside a word, which is cut there
  const auto threads_allowed = [](int count) {
    return child_settings{.environment = {"LD_PRELOAD=" WORDFMT_THREAD_REFUSAL_LIBRARY,
                                          "WORDFMT_TEST_THREADS_ALLOWED=" + std::to_string(count)}};
  };
  // A wide field over one-letter words: each piece writes far more than it may hold until its
  // turn, so it hands its output over as it fills.
  const std::string letters = "a b c d\n";
  const std::string wide_letters = "a" + std::string(37, ' ') + "|b" + std::string(37, ' ') + "|c" +
                                   std::string(37, ' ') + "|d" + std::string(37, ' ') + "|";
  const auto letters_up_to = [=](std::size_t bytes, std::size_t mark) {
    return [=] {
      std::string text = repeated(letters, bytes / letters.size());
      if (mark > 0) text[mark] = '\x1a';
      return text;
    };
  };
  const std::size_t letters_size = PARALLEL_FROM + (std::size_t{1} << 20);
  constexpr std::size_t MARKED_GROUPS = 25'000;
  std::vector<end_to_end_row> rows = {
      {.name = "streaming_pieces_leave_a_prefix_at_the_file_size_limit",
       .arguments = {"!-38s|", "{input}"},
       .input = letters_up_to(letters_size, 0),
       .output = output_target::size_limited_file,
       .output_size_limit = PIECES_FILE_SIZE_LIMIT,
       .expected_out =
           exactly(repeated(wide_letters, PIECES_FILE_SIZE_LIMIT / wide_letters.size() + 1)
                       .substr(0, PIECES_FILE_SIZE_LIMIT)),
       .expected_err = "Unable to write to standard output: File too large\n",
       .expected_status = 1,
       .under_wine = false},
      {.name = "streaming_pieces_stop_after_only_the_first_write_fails",
       .arguments = {"!-38s|", "{input}"},
       .input = letters_up_to(letters_size, 0),
       .expected_err = "Unable to write to standard output: Input/output error\n",
       .expected_status = 1,
       .child = {.environment = {"LD_PRELOAD=" WORDFMT_FIRST_WRITE_FAILURE_LIBRARY,
                                 "WORDFMT_TEST_FAIL_FIRST_WRITE=1"}},
       .under_wine = false,
       .under_qemu = false},
      // The Ctrl-Z falls in a piece that streams: nothing after it is written.
      {.name = "streaming_pieces_end_at_the_first_ctrl_z",
       .only_in = text_convention::crlf,
       .arguments = {"!-38s|", "{input}"},
       .input = letters_up_to(letters_size, MARKED_GROUPS * letters.size()),
       .expected_out = exactly(repeated(wide_letters, MARKED_GROUPS)),
       .under_wine = false},
      {.name = "pieces_end_where_the_input_shrank",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = each_word(large_up_to(shrinks_at), "<", ">\n"),
       .child = input_fault("WORDFMT_TEST_INPUT_ENDS_AT", shrinks_at),
       .under_wine = false,
       .under_qemu = false},
      {.name = "pieces_end_at_a_read_error",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = each_word(large_up_to(fault.input), "<", ">\n"),
       .expected_err = "Unable to read {input}: Input/output error\n",
       .expected_status = 1,
       .child = input_fault("WORDFMT_TEST_INPUT_FAILS_AT", fault.input),
       .under_wine = false,
       .under_qemu = false},
      // No thread may start, or fewer than asked: the same bytes, serially or on those that did.
      {.name = "pieces_without_any_thread",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .child = threads_allowed(0),
       .under_wine = false,
       .under_qemu = false},
      {.name = "pieces_on_the_one_thread_that_started",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .child = threads_allowed(1),
       .under_wine = false,
       .under_qemu = false},
      {.name = "pieces_on_the_two_threads_that_started",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .child = threads_allowed(2),
       .under_wine = false,
       .under_qemu = false},
      // The second thread's reader cannot be had: fewer threads, or none, and the same bytes.
      {.name = "pieces_without_a_second_reader",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .child = failing_allocation(READER_STORAGE, 2),
       .uninstrumented_only = true,  // a sanitizer's allocator is its own
       .under_wine = false,
       .under_qemu = false},
      {.name = "empty_format_over_a_large_file",
       .arguments = {"", "{input}"},
       .input = large,
       .under_wine = true},
  };
  // A write that fails in the serial run's last, partial block comes after the words' own
  // message; in a full block before it, it comes alone. Each in the convention whose sizes it
  // is measured in, and each serially too, so that the messages are the serial run's.
  for (const text_convention convention : {text_convention::lf, text_convention::crlf}) {
    const std::size_t fault_output = fault.output(convention);
    const std::size_t late_output = position_of_word(LARGE_WORD_COUNT).output(convention);
    for (const bool serial : {false, true}) {
      const std::string threads = serial ? "_serially" : "";
      end_to_end_row too_long_in_the_last_block{
          .name = "write_failure_in_the_last_block_then_a_word_too_long" + threads,
          .only_in = convention,
          .arguments = {"<!s>\\n", "{input}"},
          .input = word_too_long_late,
          .output = output_target::size_limited_file,
          .output_size_limit = in_last_block(late_output),
          .expected_out = first_bytes(large_in_brackets, in_last_block(late_output)),
          .expected_err = TOO_LONG + "Unable to write to standard output: File too large\n",
          .expected_status = 1,
          .under_wine = false};
      end_to_end_row too_long_after_a_full_block = too_long_in_the_last_block;
      too_long_after_a_full_block.name =
          "write_failure_in_a_full_block_before_a_word_too_long" + threads;
      too_long_after_a_full_block.output_size_limit = in_full_block(late_output);
      too_long_after_a_full_block.expected_out =
          first_bytes(large_in_brackets, in_full_block(late_output));
      too_long_after_a_full_block.expected_err =
          "Unable to write to standard output: File too large\n";
      if (serial) {
        too_long_in_the_last_block.child.environment = {"WORDFMT_THREADS=1"};
        too_long_after_a_full_block.child.environment = {"WORDFMT_THREADS=1"};
      }
      rows.push_back(too_long_in_the_last_block);
      rows.push_back(too_long_after_a_full_block);
    }
    end_to_end_row read_error_in_the_last_block{
        .name = "write_failure_in_the_last_block_then_a_read_error",
        .only_in = convention,
        .arguments = {"<!s>\\n", "{input}"},
        .input = large,
        .output = output_target::size_limited_file,
        .output_size_limit = in_last_block(fault_output),
        .expected_out = first_bytes(large_in_brackets, in_last_block(fault_output)),
        .expected_err =
            "Unable to read {input}: Input/output error\n"
            "Unable to write to standard output: File too large\n",
        .expected_status = 1,
        .child = input_fault("WORDFMT_TEST_INPUT_FAILS_AT", fault.input),
        .under_wine = false,
        .under_qemu = false};
    end_to_end_row read_error_after_a_full_block = read_error_in_the_last_block;
    read_error_after_a_full_block.name = "write_failure_in_a_full_block_before_a_read_error";
    read_error_after_a_full_block.output_size_limit = in_full_block(fault_output);
    read_error_after_a_full_block.expected_out =
        first_bytes(large_in_brackets, in_full_block(fault_output));
    read_error_after_a_full_block.expected_err =
        "Unable to write to standard output: File too large\n";
    rows.push_back(read_error_in_the_last_block);
    rows.push_back(read_error_after_a_full_block);
  }
  std::vector<end_to_end_row> more = {
      {.name = "pieces_keep_the_order",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .under_valgrind = true,
       .under_wine = true},
      {.name = "pieces_keep_the_order_on_one_thread",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .child = {.environment = {"WORDFMT_THREADS=1"}},
       .under_wine = true},
      {.name = "pieces_end_at_the_first_ctrl_z",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large_with_a_mark,
       .expected_out = each_word(large_with_a_mark, "<", ">\n"),
       .under_wine = true},
      {.name = "pieces_end_at_a_word_too_long",
       .arguments = {"<!s>\\n", "{input}"},
       .input = word_too_long_late,
       .expected_out = each_word([] { return numbered_words(LARGE_WORD_COUNT); }, "<", ">\n"),
       .expected_err = TOO_LONG,
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = true},
      // A byte a word: the reader takes a few bytes a read, seconds for the output of `<!s>\n`.
      {.name = "pieces_to_a_slow_reader",
       .arguments = {"!.1s", "{input}"},
       .input = large,
       .output = output_target::slow_reader,
       .expected_out = first_letters(large),
       .under_wine = false,
       .under_qemu = false},
      {.name = "pieces_wait_for_a_non_blocking_slow_reader",
       .arguments = {"!.1s", "{input}"},
       .input = large,
       .output = output_target::nonblocking_slow_reader,
       .expected_out = first_letters(large),
       .under_wine = false,
       .under_qemu = false},
      {.name = "pieces_interrupted",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .interrupted = true,
       .under_wine = false,
       .under_qemu = false},
      {.name = "pieces_stop_at_dev_full",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .output = output_target::dev_full,
       .expected_err = NO_SPACE,
       .expected_status = 1,
       .under_wine = false},
      // Every byte before the limit is written, none after it.
      {.name = "pieces_leave_a_prefix_at_the_file_size_limit",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .output = output_target::size_limited_file,
       .output_size_limit = PIECES_FILE_SIZE_LIMIT,
       .expected_out = first_bytes(large_in_brackets, PIECES_FILE_SIZE_LIMIT),
       .expected_err = "Unable to write to standard output: File too large\n",
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      // The thread that wrote takes the signal, and it ends the whole process.
      {.name = "pieces_to_a_pipe_closed_early",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .output = output_target::closing_reader,
       .expected_out = first_bytes(large_in_brackets, CLOSING_READER_TAKES),
       .expected_status = 128 + SIGPIPE,
       .under_wine = false},
      {.name = "pieces_to_a_pipe_closed_early_with_sigpipe_ignored",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .output = output_target::closing_reader,
       .expected_out = first_bytes(large_in_brackets, CLOSING_READER_TAKES),
       .expected_err = "Unable to write to standard output: Broken pipe\n",
       .expected_status = 1,
       .child = {.ignore_sigpipe = true},
       .under_valgrind = true,
       .under_wine = false},
      // Later writes would succeed, in order and at offsets: none may follow the failed one.
      first_write_fails("pieces_to_a_pipe_stop_after_only_the_first_write_fails",
                        output_target::pipe),
      first_write_fails("pieces_to_a_file_stop_after_only_the_first_write_fails",
                        output_target::size_limited_file),
      // A refused format runs serially: whole blocks only, as a C stream leaves them.
      {.name = "floating_point_refusal_of_a_large_file",
       .arguments = {"!s!f", "{input}"},
       .input = long_word_first,
       .expected_out =
           first_bytes([=](text_convention) { return long_word_first(); }, 200'000 / 512 * 512),
       .expected_err = exactly(FLOATING_POINT_REFUSAL),
       .expected_status = 1,
       .under_wine = true},
      // No room for the threads' memory or stacks: the run is serial, with the same bytes.
      {.name = "pieces_without_room_for_threads",
       .arguments = {"<!s>\\n", "{input}"},
       .input = large,
       .expected_out = large_in_brackets,
       .child = {.address_space_limit = std::size_t{8} << 20},
       .uninstrumented_only = true,
       .under_wine = false,
       .under_qemu = false},  // qemu itself needs more address space than that
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

std::vector<end_to_end_row> odd_input_rows() {
  const input_text binary = [] { return file_contents(binary_input()); };
  return {
      {.name = "fifo_whose_writer_goes_away",
       .arguments = {"[!s]", "{input}"},
       .input_as = input_kind::fifo,
       .input = "ab cd\nef",
       .expected_out = "[ab][cd][ef]",
       .under_valgrind = true,
       .under_wine = false},
      {.name = "sparse_gigabyte",
       .arguments = {"[!s]", "{input}"},
       .input_as = input_kind::gigabyte_hole,
       .expected_err = TOO_LONG,
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "dev_zero",
       .arguments = {"[!s]", "/dev/zero"},
       .expected_err = "A word in /dev/zero is longer than 1048576 bytes\n",
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
      {.name = "binary_file",
       .arguments = {"[!s]", binary_input()},
       .expected_out = each_word(binary, "[", "]"),
       .under_wine = false},
      {.name = "ten_million_one_byte_words",
       .arguments = {"!s", "{input}"},
       .input = one_byte_words,
       .expected_out = [](text_convention) { return one_byte_words_joined(); },
       .under_wine = false},
  };
}

std::vector<end_to_end_row> edge_format_rows() {
  return {
      {.name = "longest_argument_full_of_directives",
       .arguments = {longest_format(), "{input}"},
       .input = "ab cd",
       .expected_out = through_longest_format("ab") + through_longest_format("cd"),
       .under_valgrind = true,
       .under_wine = false},
      {.name = "widest_field_to_dev_null",
       .arguments = {"!2147483647s", "{input}"},
       .input = "w",
       .output = output_target::dev_null,
       .under_wine = false},
      // The most a word may write, summed in a 32-bit size_t, would wrap to 12,704 bytes: 60,000
      // fields of a 71,583-byte word write 4,294,980,000 bytes, just past 2^32.
      {.name = "fields_whose_bytes_pass_2_to_the_32",
       .arguments = {repeated("!s", 60'000), "{input}"},
       .input = std::string(71'583, 'a'),
       .output = output_target::dev_null,
       .under_wine = false},
      {.name = "wide_field_across_many_buffers",
       .arguments = {"!3000000s|", "{input}"},
       .input = "a bc",
       .expected_out =
           [](text_convention convention) {
             return in_test_convention(convention, std::string(WIDE_FIELD - 1, ' ') + "a|" +
                                                       std::string(WIDE_FIELD - 2, ' ') + "bc|");
           },
       .under_valgrind = true,
       .under_wine = false},
      {.name = "width_of_forty_digits",
       .arguments = {"!1234567890123456789012345678901234567890s", "{input}"},
       .input = "w",
       .expected_err = "Width or precision in !1234567890123456789012345678901234567890s is "
                       "larger than 2147483647\n",
       .expected_status = 1,
       .under_valgrind = true,
       .under_wine = false},
  };
}

std::vector<end_to_end_row> all_rows() {
  std::vector<end_to_end_row> rows;
  for (auto&& group :
       {command_line_rows(), format_translation_rows(), word_rows(), directive_rows(),
        refusal_rows(), interruption_rows(), write_error_rows(), handed_over_descriptor_rows(),
        parallel_rows(), odd_input_rows(), edge_format_rows()}) {
    rows.insert(rows.end(), group.begin(), group.end());
  }
  return rows;
}

struct row_in_convention {
  end_to_end_row row;
  text_convention convention;
};

void PrintTo(const row_in_convention& param, std::ostream* out) {
  *out << param.row.name << " in " << convention_name(param.convention);
}

class end_to_end : public ::testing::TestWithParam<row_in_convention> {
 protected:
  // Puts the row's input where the tool will find it, or where `options` feeds it from.
  void place_input(const end_to_end_row& row, process_options& options) {
    folder_.name_input(row.input_file);
    switch (row.input_as) {
      case input_kind::file:
        folder_.write_input(row.input());
        break;
      case input_kind::gigabyte_hole:
        if (truncate(folder_.write_input("").c_str(), off_t{1} << 30) != 0) {
          throw std::system_error(errno, std::generic_category(), "truncate");
        }
        break;
      case input_kind::standard_input:
        options.standard_input = row.input();
        break;
      case input_kind::fifo:
        fifo_.emplace(folder_.input_path(), row.input());
        break;
      case input_kind::late_fifo:
        fifo_.emplace(folder_.input_path(), row.input(), std::chrono::milliseconds(100));
        break;
      case input_kind::late_nonblocking_standard_input:
        options.standard_input = row.input();
        options.late_nonblocking_input = true;
        break;
      case input_kind::file_as_standard_input:
        options.standard_input_path = folder_.write_input(row.input());
        break;
    }
    // A file written as standard output is always the input itself.
    options.output_path = folder_.input_path();
  }

  std::string filled_in(const std::string& text) const {
    return replace_all(replace_all(text, "{input}", folder_.input_path()), "{dir}", folder_.path());
  }

  std::vector<std::string> command(const row_in_convention& param) const {
    std::vector<std::string> command = param.row.interrupted
                                           ? interrupted_command_for(param.convention)
                                           : command_for(param.convention);
    for (const std::string& argument : param.row.arguments) command.push_back(filled_in(argument));
    return command;
  }

  scratch_folder folder_;
  std::optional<fifo_writer> fifo_;  // after the folder, so it goes before the FIFO does
};

TEST_P(end_to_end, writes_exactly_the_expected_bytes) {
  const auto& [row, convention] = GetParam();
  ASSERT_EQ(misplaced_in_slices(row), "");
  if (row.uninstrumented_only && WORDFMT_TOOL_SANITIZED) {
    GTEST_SKIP() << "the tool is built with the sanitizers";
  }
  process_options options{.target = row.output,
                          .endless_input = row.endless_input,
                          .output_size_limit = row.output_size_limit,
                          .child = row.child,
                          .deadline = row.deadline};
  place_input(row, options);

  const process_result result = run_process(command(GetParam()), options);

  EXPECT_TRUE(same_bytes(result.out, row.expected_out(convention))) << "on standard output";
  EXPECT_EQ(result.err, filled_in(row.expected_err(convention)));
  EXPECT_EQ(result.status, row.expected_status);
}

// The chosen slice's rows, each in its conventions.
std::vector<row_in_convention> rows_in_each_convention() {
  std::vector<row_in_convention> params;
  for (const end_to_end_row& row : all_rows()) {
    if (!in_chosen_slice(row.under_valgrind, row.under_wine, row.under_qemu)) continue;
    for (const text_convention convention : {text_convention::lf, text_convention::crlf}) {
      if (!row.only_in || *row.only_in == convention) params.push_back({row, convention});
    }
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(table, end_to_end, ::testing::ValuesIn(rows_in_each_convention()),
                         [](const auto& info) {
                           return info.param.row.name + "_in_" +
                                  convention_name(info.param.convention);
                         });

// Both conventions, or none when the chosen slice leaves the test out.
std::vector<text_convention> conventions_in_chosen_slice(bool under_valgrind, bool under_wine,
                                                         bool under_qemu) {
  if (!in_chosen_slice(under_valgrind, under_wine, under_qemu)) return {};
  return {text_convention::lf, text_convention::crlf};
}

std::string name_of_convention(const ::testing::TestParamInfo<text_convention>& info) {
  return convention_name(info.param);
}

// What does not fit a row: the terminal fed a word at a time, and the peak memory.

class end_to_end_output : public ::testing::TestWithParam<text_convention> {};

TEST_P(end_to_end_output, terminal_sees_each_word_before_the_next_is_read) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const terminal_pair terminal = open_raw_terminal();
  std::vector<std::string> command = command_for(GetParam());
  command.insert(command.end(), {"<!s>\\n", "/dev/stdin"});
  const pid_t child = spawn_process(command, input[0], terminal.device, STDERR_FILENO);
  close(input[0]);
  close(terminal.device);

  // The second word is still open when the first must already be on the screen.
  const std::string first = in_test_convention(GetParam(), "<first>\n");
  const std::string second = in_test_convention(GetParam(), "<second>\n");
  ASSERT_EQ(write(input[1], "first sec", 9), 9);
  EXPECT_EQ(read_until(terminal.controller, first), first);
  ASSERT_EQ(write(input[1], "ond\n", 4), 4);
  close(input[1]);
  EXPECT_EQ(read_until(terminal.controller, second), second);
  EXPECT_EQ(wait_for_exit(child), 0);
  close(terminal.controller);
}

INSTANTIATE_TEST_SUITE_P(both, end_to_end_output,
                         ::testing::ValuesIn(conventions_in_chosen_slice(/*under_valgrind=*/true,
                                                                         /*under_wine=*/false,
                                                                         /*under_qemu=*/true)),
                         name_of_convention);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(end_to_end_output);  // none under Wine

// Runs in a shell's redirections, where the output's offset and what it holds already are the
// shell's: a run in pieces must leave the file, and its offset, as a serial run does. The
// script has $TOOL, $INPUT, a file of large input, $OUT, the file it leaves, and $DIR.
struct redirection_row {
  std::string name;
  std::string script;
  // What $OUT holds after, from the tool's whole output for the input.
  std::function<std::string(const std::string& output)> expected_file;
  int expected_status = 0;
  std::string expected_err = "";
  // How $OUT is held to expected_file.
  enum class match {
    exact,
    shorter_prefix,           // a full file system: any prefix, none past it
    same_bytes_in_any_order,  // two writers shared it: every byte of each, as their writes came
  } kept = match::exact;
  bool own_namespace = false;  // mounts a file system of its own, in a user namespace
};

// The same bytes, counted by value: what two writers interleaving whole writes leave.
bool same_bytes_in_any_order(const std::string& left, const std::string& expected) {
  std::array<std::size_t, 256> counts{};
  for (const char byte : left) ++counts[static_cast<unsigned char>(byte)];
  for (const char byte : expected) --counts[static_cast<unsigned char>(byte)];
  return left.size() == expected.size() &&
         std::all_of(counts.begin(), counts.end(), [](std::size_t count) { return count == 0; });
}

const std::string OLD_BYTES_LENGTH = "50000000";  // more than the output of the large input
const std::string UNSHARE = "/usr/bin/unshare";   // util-linux, in every Debian
constexpr std::size_t LIMIT_BLOCKS = 4000;        // ulimit -f counts in blocks of 512 bytes

std::vector<redirection_row> redirection_rows() {
  return {
      {.name = "appended_after_a_head",
       .script = "printf head > \"$OUT\"; $TOOL '<!s>\\n' \"$INPUT\" >> \"$OUT\"; printf tail >> "
                 "\"$OUT\"",
       .expected_file = [](const std::string& output) { return "head" + output + "tail"; }},
      {.name = "written_from_the_offset_a_head_leaves",
       .script = "{ printf head; $TOOL '<!s>\\n' \"$INPUT\"; printf tail; } > \"$OUT\"",
       .expected_file = [](const std::string& output) { return "head" + output + "tail"; }},
      {.name = "two_runs_in_one_redirection",
       .script = "{ $TOOL '<!s>\\n' \"$INPUT\"; $TOOL '<!s>\\n' \"$INPUT\"; } > \"$OUT\"",
       .expected_file = [](const std::string& output) { return output + output; }},
      // The file's bytes past the output stay, as a serial run leaves them.
      {.name = "over_a_longer_file",
       .script = "head -c " + OLD_BYTES_LENGTH +
                 " /dev/zero | tr '\\0' x > \"$OUT\"; $TOOL "
                 "'<!s>\\n' \"$INPUT\" 1<> \"$OUT\"",
       .expected_file =
           [](const std::string& output) {
             return output + std::string(std::stoul(OLD_BYTES_LENGTH) - output.size(), 'x');
           }},
      {.name = "over_a_shorter_file",
       .script = "printf short > \"$OUT\"; $TOOL '<!s>\\n' \"$INPUT\" 1<> \"$OUT\"",
       .expected_file = [](const std::string& output) { return output; }},
      // SIGXFSZ left as it comes ends the run, once every byte before the limit is written. The
      // shell execs the tool, so that the status is its own, and no shell reports the signal.
      {.name = "file_size_limit_with_its_signal",
       .script = "ulimit -f " + std::to_string(LIMIT_BLOCKS) +
                 "; exec $TOOL '<!s>\\n' \"$INPUT\" > \"$OUT\"",
       .expected_file =
           [](const std::string& output) { return output.substr(0, LIMIT_BLOCKS * 512); },
       .expected_status = 128 + SIGXFSZ},
      {.name = "file_size_limit_while_appending",
       .script = "printf head > \"$OUT\"; ulimit -f " + std::to_string(LIMIT_BLOCKS) +
                 "; exec $TOOL '<!s>\\n' \"$INPUT\" >> \"$OUT\"",
       .expected_file =
           [](const std::string& output) {
             return ("head" + output).substr(0, LIMIT_BLOCKS * 512);
           },
       .expected_status = 128 + SIGXFSZ},
      // Two file systems number their first files alike: the input is not the output.
      {.name = "input_with_the_outputs_inode_number_on_another_file_system",
       .script = "mkdir \"$DIR/read\" \"$DIR/written\" && "
                 "mount -t tmpfs none \"$DIR/read\" && mount -t tmpfs none \"$DIR/written\" || "
                 "exit 125; cp \"$INPUT\" \"$DIR/read/in\"; : > \"$DIR/written/out\"; "
                 "[ \"$(stat -c %i \"$DIR/read/in\")\" = \"$(stat -c %i \"$DIR/written/out\")\" ] "
                 "|| exit 125; $TOOL '<!s>\\n' \"$DIR/read/in\" > \"$DIR/written/out\"; status=$?; "
                 "cat \"$DIR/written/out\" > \"$OUT\"; exit $status",
       .expected_file = [](const std::string& output) { return output; },
       .own_namespace = true},
      {.name = "full_small_file_system",
       .script =
           "mkdir \"$DIR/small\" && mount -t tmpfs -o size=2m none \"$DIR/small\" || exit 125; "
           "$TOOL '<!s>\\n' \"$INPUT\" > \"$DIR/small/out\"; status=$?; "
           "cat \"$DIR/small/out\" > \"$OUT\"; exit $status",
       .expected_file = [](const std::string& output) { return output; },
       .expected_status = 1,
       .expected_err = "Unable to write to standard output: No space left on device\n",
       .kept = redirection_row::match::shorter_prefix,
       .own_namespace = true},
      // Other writers of the same open file: every byte of each is kept, as the shell's writes
      // keep the other's.
      {.name = "beside_another_run_in_one_redirection",
       .script = "{ $TOOL '<!s>\\n' \"$INPUT\" & $TOOL '<!s>\\n' \"$INPUT\"; wait; } > \"$OUT\"",
       .expected_file = [](const std::string& output) { return output + output; },
       .kept = redirection_row::match::same_bytes_in_any_order},
      {.name = "beside_the_shell_writing_in_one_redirection",
       .script = "{ $TOOL '<!s>\\n' \"$INPUT\" & sleep 0.02; echo HELLO; wait; } > \"$OUT\"",
       .expected_file = [](const std::string& output) { return output + "HELLO\n"; },
       .kept = redirection_row::match::same_bytes_in_any_order},
      // Ctrl-C at any moment leaves a prefix of the whole output, never a hole or a later piece.
      {.name = "interrupted_at_many_moments",
       .script = "$TOOL '<!s>\\n' \"$INPUT\" > \"$OUT\"; "
                 "for delay in 0.005 0.01 0.02 0.03 0.05 0.08; do "
                 "timeout -s INT $delay $TOOL '<!s>\\n' \"$INPUT\" > \"$DIR/cut\"; "
                 "size=$(stat -c %s \"$DIR/cut\"); "
                 "cmp -s -n \"$size\" \"$DIR/cut\" \"$OUT\" || "
                 "{ echo \"not a prefix after $delay s\" >&2; exit 1; }; done; rm \"$DIR/cut\"",
       .expected_file = [](const std::string& output) { return output; }},
      // Standard input is read as it comes, and left where the words end, as a pipe would be.
      {.name = "standard_input_left_at_its_end",
       .script = "{ $TOOL '<!s>\\n' -; cat; } < \"$INPUT\" > \"$OUT\"",
       .expected_file = [](const std::string& output) { return output; }},
  };
}

struct redirection_case {
  redirection_row row;
  text_convention convention;
  bool serial;  // WORDFMT_THREADS=1: the rules the parallel run keeps are the serial run's
};

void PrintTo(const redirection_case& param, std::ostream* out) {
  *out << param.row.name << " in " << convention_name(param.convention)
       << (param.serial ? ", serially" : "");
}

class end_to_end_redirection : public ::testing::TestWithParam<redirection_case> {};

TEST_P(end_to_end_redirection, leaves_the_file_a_serial_run_leaves) {
  const auto& [row, convention, serial] = GetParam();
  scratch_folder folder;
  const input_text input = [] { return numbered_words(LARGE_WORD_COUNT); };
  const std::string input_path = folder.write_input(input());
  const std::string out_path = folder.path() + "/out";
  std::string tool;
  for (const std::string& part : command_for(convention)) tool += (tool.empty() ? "" : " ") + part;
  std::vector<std::string> command = {"/bin/sh", "-c", row.script};
  if (row.own_namespace) {
    if (run_process({UNSHARE, "-rm", "/bin/true"}).status != 0) {
      GTEST_SKIP() << "no user namespace to mount a small file system in";
    }
    command.insert(command.begin(), {UNSHARE, "-rm"});
  }
  std::vector<std::string> environment = {"TOOL=" + tool, "INPUT=" + input_path, "OUT=" + out_path,
                                          "DIR=" + folder.path()};
  if (serial) environment.push_back("WORDFMT_THREADS=1");
  const process_result result = run_process(command, {.child = {.environment = environment}});
  const std::string left = file_contents(out_path);
  unlink(out_path.c_str());
  for (const char* mounted : {"/small", "/read", "/written"})
    rmdir((folder.path() + mounted).c_str());
  ASSERT_NE(result.status, 125) << "the file systems could not be mounted as the row needs";
  const std::string expected = row.expected_file(each_word(input, "<", ">\n")(convention));
  switch (row.kept) {
    case redirection_row::match::exact:
      EXPECT_TRUE(same_bytes(left, expected));
      break;
    case redirection_row::match::shorter_prefix:
      EXPECT_LT(left.size(), expected.size());
      EXPECT_TRUE(same_bytes(left, expected.substr(0, left.size())));
      break;
    case redirection_row::match::same_bytes_in_any_order:
      EXPECT_TRUE(same_bytes_in_any_order(left, expected))
          << left.size() << " bytes where " << expected.size() << " were written";
      break;
  }
  EXPECT_EQ(result.err, in_test_convention(convention, row.expected_err));
  EXPECT_EQ(result.status, row.expected_status);
}

std::vector<redirection_case> redirection_cases() {
  std::vector<redirection_case> cases;
  // A shell of this machine runs them; the slices' tools run under a wrapper.
  if (!in_chosen_slice(false, false, false)) return cases;
  for (const redirection_row& row : redirection_rows()) {
    for (const text_convention convention : {text_convention::lf, text_convention::crlf}) {
      for (const bool serial : {false, true}) cases.push_back({row, convention, serial});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(shell, end_to_end_redirection, ::testing::ValuesIn(redirection_cases()),
                         [](const auto& info) {
                           return info.param.row.name + "_in_" +
                                  convention_name(info.param.convention) +
                                  (info.param.serial ? "_serially" : "");
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(end_to_end_redirection);  // in no slice

// Peak memory does not follow the input's size. The large input is 64 MiB unless
// WORDFMT_TEST_LARGE_INPUT_MIB asks for more (docs/reliability.md has the 1 GiB figures).
class end_to_end_memory : public ::testing::TestWithParam<text_convention> {};

std::size_t large_input_mib() {
  const char* configured = std::getenv("WORDFMT_TEST_LARGE_INPUT_MIB");
  return configured != nullptr && *configured != '\0' ? std::stoul(configured) : 64;
}

// `size` bytes of ordinary words, a mebibyte of them repeated.
void write_words_file(const std::string& path, std::size_t size) {
  const std::string vocabulary[] = {"alpha", "be", "gamma", "delta-epsilon", "z", "objects.obj"};
  std::string block;
  for (std::size_t index = 0; block.size() < (std::size_t{1} << 20) - 64; ++index) {
    block.append(vocabulary[index % 6]).append(index % 9 == 8 ? "\r\n" : " ");
  }
  block.resize(std::size_t{1} << 20, '\n');
  std::ofstream file(path, std::ios::binary);
  for (std::size_t left = size; left > 0;) {
    const std::size_t count = std::min(left, block.size());
    file.write(block.data(), static_cast<std::streamsize>(count));
    left -= count;
  }
}

long peak_memory_kib(text_convention convention, const std::string& input) {
  std::vector<std::string> command = {WORDFMT_PEAK_MEMORY_BINARY};
  for (const std::string& part : command_for(convention)) command.push_back(part);
  command.insert(command.end(), {"!s\\n", input});
  const process_result result = run_process(command, {.target = output_target::dev_null});
  const std::size_t report = result.err.rfind("peak_memory_kib ");
  if (report == std::string::npos) throw std::runtime_error("no peak memory report");
  return std::stol(result.err.substr(report + 16));
}

// `size` bytes of words near the longest held, each followed by 8 KiB of short words: about
// every fourth piece of a parallel run starts among the short words, and holds one long word.
void write_long_words_file(const std::string& path, std::size_t size) {
  const std::string unit = long_word(WORD_LIMIT - 8'000, "", "\n") + repeated("a ", 4096);
  std::ofstream file(path, std::ios::binary);
  for (std::size_t written = 0; written < size; written += unit.size()) file << unit;
}

TEST_P(end_to_end_memory, peak_resident_memory_stays_bounded) {
  // AddressSanitizer adds its shadow and each thread's caches; ThreadSanitizer's shadow grows
  // with every byte touched.
  if (WORDFMT_TOOL_SANITIZED) GTEST_SKIP() << "the tool's sanitizer runtime adds memory of its own";
  scratch_folder folder;
  write_words_file(folder.input_path(), 1024);
  const long small = peak_memory_kib(GetParam(), folder.input_path());
  // Just under where a run may start threads: none start, and none of their memory is taken.
  write_words_file(folder.input_path(), PARALLEL_FROM - 1);
  const long serial = peak_memory_kib(GetParam(), folder.input_path());
  write_words_file(folder.input_path(), large_input_mib() << 20);
  const long large = peak_memory_kib(GetParam(), folder.input_path());
  // Every thread's reader full of one word, and every held output full of its copy.
  write_long_words_file(folder.input_path(), std::size_t{32} << 20);
  const long long_words = peak_memory_kib(GetParam(), folder.input_path());
  ASSERT_EQ(truncate(folder.input_path().c_str(), 0), 0);
  ASSERT_EQ(truncate(folder.input_path().c_str(), off_t{1} << 30), 0);
  const long hole = peak_memory_kib(GetParam(), folder.input_path());
  const long zeros = peak_memory_kib(GetParam(), "/dev/zero");
  std::cout << "peak KiB: 1 KiB input " << small << ", " << PARALLEL_FROM - 1 << " bytes " << serial
            << ", " << large_input_mib() << " MiB of words " << large
            << ", 32 MiB of words near the longest " << long_words << ", 1 GiB hole " << hole
            << ", /dev/zero " << zeros << "\n";
  EXPECT_LE(std::labs(serial - small), 1024);
  for (const long peak : {small, serial, large, long_words, hole, zeros}) {
    EXPECT_LE(peak, 16 * 1024);
  }
  // A word too long fills the reader's storage once, and no more.
  const long storage_kib = static_cast<long>(READER_STORAGE / 1024);
  EXPECT_LE(hole, small + storage_kib + 1024);
  EXPECT_LE(zeros, small + storage_kib + 1024);
}

INSTANTIATE_TEST_SUITE_P(both, end_to_end_memory,
                         ::testing::ValuesIn(conventions_in_chosen_slice(/*under_valgrind=*/false,
                                                                         /*under_wine=*/false,
                                                                         /*under_qemu=*/false)),
                         name_of_convention);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(end_to_end_memory);  // in no slice

// The threads a run starts, seen from outside while its output is a pipe nobody reads: by then
// every thread it will have is there, and one of them waits in write.
struct thread_count_case {
  std::size_t cores;  // the CPUs it may run on
  const char* limit;  // WORDFMT_THREADS, if any
  std::size_t threads;
};

std::size_t cpus_of_this_test() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0
             ? static_cast<std::size_t>(CPU_COUNT(&allowed))
             : 1;
}

// Whether one of the child's threads waits in write: its one writer at a time.
bool writes_in_vain(pid_t child) {
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
    std::ifstream call(task.path() / "syscall");
    long number = -1;
    call >> number;
    if (number == SYS_write) return true;
  }
  return false;
}

std::size_t threads_of(pid_t child) {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

class end_to_end_threads : public ::testing::TestWithParam<thread_count_case> {};

TEST_P(end_to_end_threads, start_as_many_as_the_cores_and_the_limit_allow) {
  const thread_count_case& one = GetParam();
  if (WORDFMT_TOOL_SANITIZED) GTEST_SKIP() << "a sanitizer's runtime starts threads of its own";
  if (one.cores > cpus_of_this_test()) GTEST_SKIP() << "this machine has fewer CPUs";
  scratch_folder folder;
  folder.write_input(numbered_words(LARGE_WORD_COUNT));
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  std::vector<std::string> command = command_for(text_convention::lf);
  command.insert(command.end(), {"<!s>\\n", folder.input_path()});
  child_settings settings{.cores = one.cores};
  if (one.limit != nullptr) settings.environment = {std::string("WORDFMT_THREADS=") + one.limit};
  const pid_t child = spawn_process(command, STDIN_FILENO, output[1], STDERR_FILENO, settings);
  close(output[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!writes_in_vain(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(writes_in_vain(child)) << "the run never waited for its reader";
  EXPECT_EQ(threads_of(child), one.threads);
  kill(child, SIGKILL);
  wait_for_exit(child);
  close(output[0]);
}

// The caller's thread writes, and one more formats for each core the run takes.
const thread_count_case THREAD_COUNTS[] = {
    {1, nullptr, 1},
    {2, nullptr, 3},
    {3, nullptr, 4},
    // Four format at the most, where more stopped paying (bench/run).
    {8, nullptr, 5},
    {MOST_WORKERS, "1", 1},
    {MOST_WORKERS, "2", 3},
    {2, "3", 3},
    {MOST_WORKERS, "18446744073709551618", MOST_WORKERS + 1},
};

std::vector<thread_count_case> thread_counts_in_chosen_slice() {
  if (!in_chosen_slice(false, false, false)) return {};
  return {std::begin(THREAD_COUNTS), std::end(THREAD_COUNTS)};
}

INSTANTIATE_TEST_SUITE_P(each, end_to_end_threads,
                         ::testing::ValuesIn(thread_counts_in_chosen_slice()),
                         [](const auto& info) {
                           return std::to_string(info.param.cores) + "_cores_limit_" +
                                  (info.param.limit != nullptr ? info.param.limit : "none");
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(end_to_end_threads);  // in no slice

// A pipe is grown for a run whose input may fill it many times over, and never shrunk.
struct pipe_case {
  const char* name;
  std::size_t input_bytes;  // of a regular file; 0: the same bytes through standard input
  int size_before;          // set by the test first, 0 to leave it
  int size_after;
};

const pipe_case PIPE_CASES[] = {
    {"small_input_left_alone", 4096, 0, 65536},
    {"large_input_grown", GROW_PIPE_FROM, 0, 1 << 20},
    {"standard_input_grown", 0, 0, 1 << 20},
    {"larger_pipe_never_shrunk", GROW_PIPE_FROM, 4 << 20, 4 << 20},
};

class end_to_end_pipe : public ::testing::TestWithParam<pipe_case> {};

TEST_P(end_to_end_pipe, is_grown_where_the_output_may_fill_it) {
  const pipe_case& one = GetParam();
  scratch_folder folder;
  std::string words;
  for (std::size_t index = 0; words.size() < std::max<std::size_t>(one.input_bytes, 4096);) {
    words += "word" + std::to_string(index++ % 1000) + "\n";
  }
  words.resize(std::max<std::size_t>(one.input_bytes, 4096), '\n');
  folder.write_input(words);
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(output[0], F_GETPIPE_SZ), 65536);
  // Past fs.pipe-max-size only a process that may raise limits grows a pipe.
  if (one.size_before > 0 && fcntl(output[0], F_SETPIPE_SZ, one.size_before) != one.size_before) {
    GTEST_SKIP() << "this process may not grow a pipe to " << one.size_before << " bytes";
  }
  std::vector<std::string> command = command_for(text_convention::lf);
  const bool from_standard_input = one.input_bytes == 0;
  command.insert(command.end(), {"<!s>\\n", from_standard_input ? "-" : folder.input_path()});
  int input = open(folder.input_path().c_str(), O_RDONLY | O_CLOEXEC);
  int through[2] = {-1, -1};
  if (from_standard_input) {
    close(input);
    ASSERT_EQ(pipe2(through, O_CLOEXEC), 0);
    input = through[0];
  }
  const pid_t child = spawn_process(command, input, output[1], STDERR_FILENO);
  close(input);
  close(output[1]);
  if (from_standard_input) {
    write_all(through[1], words.data(), words.size());
    close(through[1]);
  }
  std::string out;
  char block[65536];
  for (ssize_t count; (count = read(output[0], block, sizeof block)) > 0;) {
    out.append(block, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(wait_for_exit(child), 0);
  EXPECT_EQ(fcntl(output[0], F_GETPIPE_SZ), one.size_after);
  EXPECT_EQ(out.size(), each_word([&] { return words; }, "<", ">\n")(text_convention::lf).size());
  close(output[0]);
}

std::vector<pipe_case> pipe_cases_in_chosen_slice() {
  if (!in_chosen_slice(false, false, false)) return {};
  return {std::begin(PIPE_CASES), std::end(PIPE_CASES)};
}

INSTANTIATE_TEST_SUITE_P(each, end_to_end_pipe, ::testing::ValuesIn(pipe_cases_in_chosen_slice()),
                         [](const auto& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(end_to_end_pipe);  // in no slice

// From an address space too small to start in, up past what a run in pieces takes: the run is
// serial, in pieces, or refused at its start, but it never dies by a signal, and what it writes
// is the whole output or, after its message, a prefix of it. The steps are finest where the run
// is serial: a stack frame that outgrows the stack a process starts with dies only where the
// limit leaves the mappings a little room, but not the stack's growth.
TEST(end_to_end_limits, no_address_space_limit_ends_a_run_by_a_signal) {
  if (WORDFMT_TOOL_SANITIZED) GTEST_SKIP() << "a sanitizer's runtime needs more address space";
  if (!in_chosen_slice(false, false, false)) GTEST_SKIP() << "runs natively only";
  scratch_folder folder;
  const std::string input = numbered_words(LARGE_WORD_COUNT);
  folder.write_input(input);
  const std::string expected = each_word([&] { return input; }, "<", ">\n")(text_convention::lf);
  std::vector<std::string> command = command_for(text_convention::lf);
  command.insert(command.end(), {"<!s>\\n", folder.input_path()});
  std::size_t completed = 0;
  for (std::size_t limit_kib = 4096; limit_kib <= 32768;
       limit_kib += limit_kib < 16384 ? 128 : 512) {
    SCOPED_TRACE(std::to_string(limit_kib) + " KiB of address space");
    const process_result result =
        run_process(command, {.child = {.address_space_limit = limit_kib << 10}});
    EXPECT_LT(result.status, 128) << result.err;
    if (result.status == 0) {
      ++completed;
      EXPECT_TRUE(same_bytes(result.out, expected));
    } else {
      EXPECT_TRUE(same_bytes(result.out, expected.substr(0, result.out.size())));
    }
  }
  EXPECT_GT(completed, 0U);
}

}  // namespace
}  // namespace wordfmt::testing
