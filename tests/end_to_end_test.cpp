// Runs the built tool as a user would and compares every byte it writes and its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "test_kit.hpp"
#include "word_reader.hpp"

namespace wordfmt::testing {
namespace {

using namespace std::string_literals;

enum class convention { lf, crlf };

void PrintTo(convention which, std::ostream* out) {
  *out << (which == convention::lf ? "lf" : "crlf");
}

std::vector<std::string> command_for(convention which) {
  const char* configured = std::getenv(which == convention::lf ? "WORDFMT_TEST_LF_COMMAND"
                                                               : "WORDFMT_TEST_CRLF_COMMAND");
  if (configured != nullptr && *configured != '\0') return split_command(configured);
  return {which == convention::lf ? WORDFMT_LF_BINARY : WORDFMT_CRLF_BINARY};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const std::string HELP_TEXT =
    "wordfmt " WORDFMT_VERSION
    " - prints each word of a file through a printf format - (c) the wordfmt authors\n"
    "\n"
    "Usage: wordfmt \"printf format string\" inputfile\n"
    "\n"
    "This program prints each word in the input file using\n"
    "the specified printf format string.  Use '!' to represent\n"
    "the metacharacter '%'.  For example, if the\n"
    "file 'objlist' contained a list of object files, then\n"
    "  wordfmt \"-+!s & \\n\" objlist\n"
    "would create a response file for use with OBJMGR.\n";

const std::string FLOATING_POINT_REFUSAL = "\r\nprintf : floating point formats not linked\r\n";

// A scratch folder holding the input file, removed with the test.
class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = ::testing::TempDir() + "wordfmt-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~scratch_folder() {
    unlink(input_path().c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string input_path() const { return path_ + "/input"; }
  std::string write_input(const std::string& content) const {
    std::ofstream(input_path(), std::ios::binary) << content;
    return input_path();
  }

 private:
  std::string path_;
};

enum class scope { both, lf_only, crlf_only };

// One run of the tool. In arguments and expected text, {input} stands for the input file's path
// and {dir} for its folder. Rows for both conventions give the lf bytes; under crlf every line
// feed on both outputs is expected as CR LF, except in stderr_verbatim.
struct end_to_end_case {
  std::string name;
  std::vector<std::string> arguments;
  std::string input;
  std::string expected_out;
  std::string expected_err;
  int expected_status = 0;
  scope applies = scope::both;
  bool stderr_verbatim = false;
};

std::string long_word(std::size_t length) {
  return std::string(length, 'w');
}

const std::size_t WORD_LIMIT = std::size_t{1} << 20;

std::vector<end_to_end_case> all_cases() {
  const std::string five_words = "one two three four five\n";
  return {
      // The command line.
      {"no_argument", {}, "", HELP_TEXT, "", 1},
      {"one_argument", {"!s"}, "", HELP_TEXT, "", 1},
      {"three_arguments", {"!s\\n", "{input}", "{input}"}, "a b\n", HELP_TEXT, "", 1},
      {"example", {"-+!s & \\n", "{input}"}, "a.obj\nb.obj\n", "-+a.obj & \n-+b.obj & \n", "", 0},
      {"missing_input",
       {"!s", "{dir}/absent"},
       "",
       "",
       "Unable to open {dir}/absent for reading\n",
       1},
      {"missing_input_before_bad_escape",
       {"\\q", "{dir}/absent"},
       "",
       "",
       "Unable to open {dir}/absent for reading\n",
       1},
      {"directory_input", {"!s", "{dir}"}, "", "", "Unable to read {dir}: Is a directory\n", 1},

      // Translation of the format.
      {"escapes", {"\\\\|\\f|\\t|!s\\n", "{input}"}, "w", "\\|\f|\t|w\n", "", 0},
      {"escaped_backslash_before_n", {"\\\\n", "{input}"}, "a b", "\\n\\n", "", 0},
      {"percent_typed_directly", {"%s!s", "{input}"}, "a", "aa", "", 0},
      {"double_bang", {"!!", "{input}"}, "a b", "%%", "", 0},
      {"empty_format", {"", "{input}"}, "a b c", "", "", 0},
      {"escape_r", {"!s\\r", "{input}"}, "a", "", "Unrecognized C character \\r\n", 1},
      {"escape_upper_n", {"\\N", "{input}"}, "a", "", "Unrecognized C character \\N\n", 1},
      {"escape_bang", {"\\!s", "{input}"}, "a", "", "Unrecognized C character \\!\n", 1},
      {"escape_stops_at_first",
       {"\\q\\z", "{input}"},
       "a",
       "",
       "Unrecognized C character \\q\n",
       1},
      {"trailing_backslash", {"!s\\", "{input}"}, "a", "", "Unrecognized C character \\\0\n"s, 1},

      // Words.
      {"all_six_whitespace_bytes",
       {"[!s]", "{input}"},
       " \t\n\v\f\r one\v\vtwo\f\tthree\n\r\n",
       "[one][two][three]",
       "",
       0},
      {"last_word_without_line_end", {"[!s]", "{input}"}, "a\nb", "[a][b]", "", 0},
      {"empty_input", {"[!s]\\n", "{input}"}, "", "", "", 0},
      {"whitespace_only", {"[!s]\\n", "{input}"}, " \n\t\v\f\r\n", "", "", 0},
      {"format_without_directive", {"x", "{input}"}, five_words, "xxxxx", "", 0},
      {"bytes_above_127",
       {"<!s>", "{input}"},
       "\xc3\xa9t\xc3\xa9 \xff",
       "<\xc3\xa9t\xc3\xa9><\xff>",
       "",
       0},
      {"nul_bytes_are_word_bytes", {"<!s>", "{input}"}, "a\0b \0"s, "<a\0b><\0>"s, "", 0},
      {"word_longer_than_127_bytes",
       {"<!s>", "{input}"},
       long_word(300),
       "<" + long_word(300) + ">",
       "",
       0},
      {"word_at_the_limit",
       {"!s", "{input}"},
       " " + long_word(WORD_LIMIT) + "\n",
       long_word(WORD_LIMIT),
       "",
       0},
      {"word_past_the_limit",
       {"[!s]", "{input}"},
       "first " + long_word(WORD_LIMIT + 1) + " last",
       "[first]",
       "A word in {input} is longer than 1048576 bytes\n",
       1},
      {"lone_cr_between_letters_lf", {"[!s]", "{input}"}, "a\rb", "[a][b]", "", 0, scope::lf_only},
      {"lone_cr_between_letters_crlf",
       {"[!s]", "{input}"},
       "a\rb",
       "[ab]",
       "",
       0,
       scope::crlf_only},
      {"ctrl_z_is_a_byte_lf",
       {"[!s]", "{input}"},
       "a b\x1a c",
       "[a][b\x1a][c]",
       "",
       0,
       scope::lf_only},
      {"ctrl_z_ends_the_data_crlf",
       {"[!s]", "{input}"},
       "a b\x1a c",
       "[a][b]",
       "",
       0,
       scope::crlf_only},
      {"crlf_lines", {"!s\\n", "{input}"}, "a\r\nb\r\n", "a\nb\n", "", 0},

      // Directives.
      {"left_justified", {"!-8s|", "{input}"}, "abc", "abc     |", "", 0},
      {"right_justified", {"!8s|", "{input}"}, "abc", "     abc|", "", 0},
      {"precision", {"!.2s|!5.2s|!.s|", "{input}"}, "abc", "ab|   ab||", "", 0},
      {"ignored_flags_and_sizes",
       {"!ls!hs!Ns!Fs!+s!#s! s|!05s", "{input}"},
       "ab",
       "ababababababab|   ab",
       "",
       0},
      {"percent_pairs", {"!!|%s%", "{input}"}, "a b", "%|a%%|b%", "", 0},
      {"uninterpretable_rest_is_text", {"<!q>!s", "{input}"}, "a b", "<%q>%s<%q>%s", "", 0},
      {"zero_then_minus_is_text", {"!0-5s|", "{input}"}, "ab", "%0-5s|", "", 0},
      {"minus_then_zero", {"!-05s|", "{input}"}, "ab", "ab   |", "", 0},
      {"repeated_word", {"!s=!-4s|\\n", "{input}"}, "abc de", "abc=abc |\nde=de  |\n", "", 0},
      {"long_format",
       {std::string(1000, 'f') + "!s", "{input}"},
       "w",
       std::string(1000, 'f') + "w",
       "",
       0},

      // Refusals, when the first word reaches them.
      {"floating_point",
       {"x!f", "{input}"},
       "a b c",
       "",
       FLOATING_POINT_REFUSAL,
       1,
       scope::both,
       true},
      {"floating_point_after_the_word",
       {"!s!e", "{input}"},
       "a",
       "",
       FLOATING_POINT_REFUSAL,
       1,
       scope::both,
       true},
      {"floating_point_whole_blocks",
       {"!600s!f", "{input}"},
       "abc",
       std::string(512, ' '),
       FLOATING_POINT_REFUSAL,
       1,
       scope::both,
       true},
      {"floating_point_short_of_a_block",
       {"!300s!f", "{input}"},
       "abc",
       "",
       FLOATING_POINT_REFUSAL,
       1,
       scope::both,
       true},
      {"floating_point_blocks_count_lf",
       {"!511s\\n!G", "{input}"},
       "a",
       std::string(510, ' ') + "a\n",
       FLOATING_POINT_REFUSAL,
       1,
       scope::lf_only,
       true},
      {"floating_point_blocks_count_crlf",
       {"!511s\\n!G", "{input}"},
       "a",
       std::string(510, ' ') + "a\r",
       FLOATING_POINT_REFUSAL,
       1,
       scope::crlf_only,
       true},
      {"floating_point_without_words", {"!f", "{input}"}, " \n", "", "", 0},
      {"integer_conversion",
       {"a!d", "{input}"},
       "w x",
       "a",
       "Directive %d takes an argument other than the word\n",
       1},
      {"star_width",
       {"!s!*s", "{input}"},
       "w x",
       "w",
       "Directive %*s takes an argument other than the word\n",
       1},
      {"star_precision",
       {"!-.*s", "{input}"},
       "w",
       "",
       "Directive %-.*s takes an argument other than the word\n",
       1},
      {"width_too_large",
       {"!2147483648s", "{input}"},
       "w",
       "",
       "Width or precision in %2147483648s is larger than 2147483647\n",
       1},
      {"precision_too_large",
       {"!.1234567890123456789012345678901234567890s", "{input}"},
       "w",
       "",
       "Width or precision in %.1234567890123456789012345678901234567890s is larger than "
       "2147483647\n",
       1},
  };
}

struct convention_case {
  end_to_end_case row;
  convention which;
};

void PrintTo(const convention_case& row, std::ostream* out) {
  *out << row.row.name << (row.which == convention::lf ? " in lf" : " in crlf");
}

class end_to_end : public ::testing::TestWithParam<convention_case> {};

TEST_P(end_to_end, writes_exactly_the_expected_bytes) {
  const end_to_end_case& row = GetParam().row;
  const convention which = GetParam().which;
  scratch_folder folder;
  const std::string input = folder.write_input(row.input);
  const auto fill_in = [&](const std::string& text) {
    return replace_all(replace_all(text, "{input}", input), "{dir}", folder.path());
  };
  std::vector<std::string> command = command_for(which);
  for (const std::string& argument : row.arguments) command.push_back(fill_in(argument));

  const process_result result = run_process(command);

  std::string expected_out = fill_in(row.expected_out);
  std::string expected_err = fill_in(row.expected_err);
  if (which == convention::crlf && row.applies == scope::both) {
    expected_out = with_crlf(expected_out);
    if (!row.stderr_verbatim) expected_err = with_crlf(expected_err);
  }
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, expected_err);
  EXPECT_EQ(result.status, row.expected_status);
}

std::vector<convention_case> cases_for_both_conventions() {
  std::vector<convention_case> cases;
  for (const end_to_end_case& row : all_cases()) {
    if (row.applies != scope::crlf_only) cases.push_back({row, convention::lf});
    if (row.applies != scope::lf_only) cases.push_back({row, convention::crlf});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(table, end_to_end, ::testing::ValuesIn(cases_for_both_conventions()),
                         [](const auto& info) {
                           return info.param.row.name +
                                  (info.param.which == convention::lf ? "_in_lf" : "_in_crlf");
                         });

class end_to_end_output : public ::testing::TestWithParam<convention> {};

// The two conventions differ on these only by CR LF.
std::string expected(convention which, std::string_view text) {
  return which == convention::crlf ? with_crlf(text) : std::string(text);
}

TEST_P(end_to_end_output, write_error_is_reported_and_fails_the_run) {
  scratch_folder folder;
  std::vector<std::string> command = command_for(GetParam());
  command.insert(command.end(), {"!s\\n", folder.write_input("a b c\n")});
  const process_result result = run_process(command, {output_target::dev_full, ""});
  EXPECT_EQ(result.err,
            expected(GetParam(), "Unable to write to standard output: No space left on device\n"));
  EXPECT_EQ(result.status, 1);
}

TEST_P(end_to_end_output, help_text_write_error_is_reported) {
  const process_result result = run_process(command_for(GetParam()), {output_target::dev_full, ""});
  EXPECT_EQ(result.err,
            expected(GetParam(), "Unable to write to standard output: No space left on device\n"));
  EXPECT_EQ(result.status, 1);
}

TEST_P(end_to_end_output, terminal_sees_output_before_a_floating_point_refusal) {
  scratch_folder folder;
  std::vector<std::string> command = command_for(GetParam());
  command.insert(command.end(), {"x!f", folder.write_input("a b c")});
  const process_result result = run_process(command, {output_target::terminal, ""});
  EXPECT_EQ(result.out, "x");
  EXPECT_EQ(result.err, FLOATING_POINT_REFUSAL);
  EXPECT_EQ(result.status, 1);
}

// Reads from the controller until `wanted` has arrived, or gives up after a few seconds.
std::string read_until(int controller, std::string_view wanted) {
  std::string seen;
  for (int tries = 0; tries < 500 && seen.find(wanted) == std::string::npos; ++tries) {
    pollfd ready{controller, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    char block[256];
    const ssize_t count = read(controller, block, sizeof block);
    if (count <= 0) break;
    seen.append(block, static_cast<std::size_t>(count));
  }
  return seen;
}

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
  ASSERT_EQ(write(input[1], "first sec", 9), 9);
  EXPECT_EQ(read_until(terminal.controller, expected(GetParam(), "<first>\n")),
            expected(GetParam(), "<first>\n"));
  ASSERT_EQ(write(input[1], "ond\n", 4), 4);
  close(input[1]);
  EXPECT_EQ(read_until(terminal.controller, expected(GetParam(), "<second>\n")),
            expected(GetParam(), "<second>\n"));
  EXPECT_EQ(wait_for_exit(child), 0);
  close(terminal.controller);
}

INSTANTIATE_TEST_SUITE_P(both, end_to_end_output,
                         ::testing::Values(convention::lf, convention::crlf), [](const auto& info) {
                           return std::string(info.param == convention::lf ? "lf" : "crlf");
                         });

// Faults and extremes. Each row says how the input reaches the tool and where its output goes;
// inputs and expected outputs are made only when the row runs, since some are large.

enum class input_kind {
  file,            // `input` written to {input}
  gigabyte_hole,   // {input} is a sparse file of 1 GiB, all NUL bytes
  standard_input,  // `input` through a pipe; name it /dev/stdin
  fifo,            // {input} is a FIFO; a writer sends `input`, then goes away
};

using text_maker = std::function<std::string()>;
using expected_maker = std::function<std::string(convention)>;

struct fault_case {
  std::string name;
  std::vector<std::string> arguments;  // {input} and {dir} as in the table above
  input_kind kind;
  text_maker input;
  output_target output;
  expected_maker expected_out;
  std::string expected_err;  // lf bytes; crlf expects CR LF
  int expected_status = 0;
  bool interrupted = false;  // run by the helper whose no-op signal handler keeps firing
  std::size_t output_size_limit = 0;
};

bool is_word_byte(char byte) {
  return std::string_view(" \t\n\v\f\r").find(byte) == std::string_view::npos;
}

// The words of the whole input at once, under the convention.
std::vector<std::string_view> reference_words(std::string_view data, convention which,
                                              std::string& storage) {
  if (which == convention::crlf) {
    data = data.substr(0, data.find('\x1a'));
    storage.clear();
    for (const char byte : data) {
      if (byte != '\r') storage += byte;
    }
    data = storage;
  }
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < data.size();) {
    if (!is_word_byte(data[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < data.size() && is_word_byte(data[end])) ++end;
    words.push_back(data.substr(at, end - at));
    at = end;
  }
  return words;
}

text_maker text(std::string bytes) {
  return [bytes] { return bytes; };
}

expected_maker same_in_both(std::string lf_text) {
  return [lf_text](convention which) { return expected(which, lf_text); };
}

// Each word of the input between `before` and `after`, as the format before!-Nsafter writes it
// with N the `width`.
expected_maker each_word(text_maker input, std::string before, std::string after,
                         std::size_t width = 0) {
  return [=](convention which) {
    std::string storage;
    const std::string data = input();
    std::string lf_text;
    for (const std::string_view word : reference_words(data, which, storage)) {
      lf_text.append(before).append(word);
      if (word.size() < width) lf_text.append(width - word.size(), ' ');
      lf_text.append(after);
    }
    return expected(which, lf_text);
  };
}

expected_maker first_bytes(expected_maker whole, std::size_t count) {
  return [=](convention which) { return whole(which).substr(0, count); };
}

std::string numbered_words(std::size_t count) {
  std::string words;
  for (std::size_t number = 0; number < count; ++number) {
    words.append("w").append(std::to_string(number)).append(number % 8 == 7 ? "\r\n" : " ");
  }
  return words;
}

// The file this test runs from: a binary full of NUL, Ctrl-Z, CR and bytes above 0x7f.
std::string own_executable() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) throw std::runtime_error("readlink /proc/self/exe");
  return std::string(path, static_cast<std::size_t>(length));
}

std::string file_contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

constexpr std::size_t TEN_MILLION = 10'000'000;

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

const std::string NO_SPACE = "Unable to write to standard output: No space left on device\n";
const std::string TOO_LONG = "A word in {input} is longer than 1048576 bytes\n";
constexpr std::size_t WIDE_FIELD = 3'000'000;  // the width in the format below

std::vector<fault_case> fault_cases() {
  const text_maker many_words = [] { return numbered_words(100'000); };
  const text_maker binary = [] { return file_contents(own_executable()); };
  return {
      // Slow readers, short writes and interrupted calls: the same bytes as a plain run.
      {"slow_reader",
       {"<!s>\\n", "{input}"},
       input_kind::file,
       many_words,
       output_target::slow_reader,
       each_word(many_words, "<", ">\n"),
       "",
       0},
      {"interrupted_reads_and_writes",
       {"<!s>\\n", "/dev/stdin"},
       input_kind::standard_input,
       many_words,
       output_target::slow_reader,
       each_word(many_words, "<", ">\n"),
       "",
       0,
       true},
      {"interrupted_waiting_reads",
       {"<!s>\\n", "{input}"},
       input_kind::fifo,
       many_words,
       output_target::pipe,
       each_word(many_words, "<", ">\n"),
       "",
       0,
       true},
      {"interrupted_wide_writes",
       {"!-300s|", "{input}"},
       input_kind::file,
       many_words,
       output_target::pipe,
       each_word(many_words, "", "|", 300),
       "",
       0,
       true},

      // Write errors.
      {"dev_full_stops_the_run",
       {"!s\\n", "{input}"},
       input_kind::file,
       many_words,
       output_target::dev_full,
       same_in_both(""),
       NO_SPACE,
       1},
      {"file_size_limit_reached_mid_run",
       {"<!s>\\n", "{input}"},
       input_kind::file,
       many_words,
       output_target::size_limited_file,
       first_bytes(each_word(many_words, "<", ">\n"), 100'000),
       "Unable to write to standard output: File too large\n",
       1,
       false,
       100'000},
      {"reader_closes_the_pipe_early",
       {"<!s>\\n", "{input}"},
       input_kind::file,
       many_words,
       output_target::closing_reader,
       first_bytes(each_word(many_words, "<", ">\n"), CLOSING_READER_TAKES),
       "",
       128 + SIGPIPE},

      // Odd inputs.
      {"fifo_whose_writer_goes_away",
       {"[!s]", "{input}"},
       input_kind::fifo,
       text("ab cd\nef"),
       output_target::pipe,
       same_in_both("[ab][cd][ef]"),
       "",
       0},
      {"sparse_gigabyte",
       {"[!s]", "{input}"},
       input_kind::gigabyte_hole,
       text(""),
       output_target::pipe,
       same_in_both(""),
       TOO_LONG,
       1},
      {"dev_zero",
       {"[!s]", "/dev/zero"},
       input_kind::file,
       text(""),
       output_target::pipe,
       same_in_both(""),
       "A word in /dev/zero is longer than 1048576 bytes\n",
       1},
      {"binary_file",
       {"[!s]", own_executable()},
       input_kind::file,
       text(""),
       output_target::pipe,
       each_word(binary, "[", "]"),
       "",
       0},
      {"ten_million_one_byte_words",
       {"!s", "{input}"},
       input_kind::file,
       one_byte_words,
       output_target::pipe,
       [](convention) { return one_byte_words_joined(); },
       "",
       0},

      // Formats at the edges.
      {"longest_argument_full_of_directives",
       {longest_format(), "{input}"},
       input_kind::file,
       text("ab cd"),
       output_target::pipe,
       same_in_both(through_longest_format("ab") + through_longest_format("cd")),
       "",
       0},
      {"widest_field_to_dev_null",
       {"!2147483647s", "{input}"},
       input_kind::file,
       text("w"),
       output_target::dev_null,
       same_in_both(""),
       "",
       0},
      {"wide_field_across_many_buffers",
       {"!3000000s|", "{input}"},
       input_kind::file,
       text("a bc"),
       output_target::pipe,
       same_in_both(std::string(WIDE_FIELD - 1, ' ') + "a|" + std::string(WIDE_FIELD - 2, ' ') +
                    "bc|"),
       "",
       0},
      {"width_of_forty_digits",
       {"!1234567890123456789012345678901234567890s", "{input}"},
       input_kind::file,
       text("w"),
       output_target::pipe,
       same_in_both(""),
       "Width or precision in %1234567890123456789012345678901234567890s is larger than "
       "2147483647\n",
       1},
  };
}

struct fault_convention_case {
  fault_case row;
  convention which;
};

void PrintTo(const fault_convention_case& row, std::ostream* out) {
  *out << row.row.name << (row.which == convention::lf ? " in lf" : " in crlf");
}

class end_to_end_fault : public ::testing::TestWithParam<fault_convention_case> {};

std::vector<std::string> interrupted_command_for(convention which) {
  return {which == convention::lf ? WORDFMT_INTERRUPTED_LF_BINARY
                                  : WORDFMT_INTERRUPTED_CRLF_BINARY};
}

void write_all_or_give_up(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Sends the bytes to a FIFO once the tool has opened it, in two halves a moment apart so the
// tool waits on an empty FIFO mid-word, then closes its end and goes away.
std::thread write_to_fifo(const std::string& path, std::string bytes) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  return std::thread([path, bytes] {
    const int fifo = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0) return;
    const std::string_view all(bytes);
    write_all_or_give_up(fifo, all.substr(0, all.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_all_or_give_up(fifo, all.substr(all.size() / 2));
    close(fifo);
  });
}

TEST_P(end_to_end_fault, fails_or_succeeds_exactly_as_expected) {
  const fault_case& row = GetParam().row;
  const convention which = GetParam().which;
  scratch_folder folder;
  std::thread writer;
  process_options options{row.output, "", row.output_size_limit};
  switch (row.kind) {
    case input_kind::file:
      folder.write_input(row.input());
      break;
    case input_kind::gigabyte_hole:
      ASSERT_EQ(truncate(folder.write_input("").c_str(), off_t{1} << 30), 0);
      break;
    case input_kind::standard_input:
      options.standard_input = row.input();
      break;
    case input_kind::fifo:
      writer = write_to_fifo(folder.input_path(), row.input());
      break;
  }
  const auto fill_in = [&](const std::string& text) {
    return replace_all(replace_all(text, "{input}", folder.input_path()), "{dir}", folder.path());
  };
  std::vector<std::string> command =
      row.interrupted ? interrupted_command_for(which) : command_for(which);
  for (const std::string& argument : row.arguments) command.push_back(fill_in(argument));

  const process_result result = run_process(command, options);
  if (writer.joinable()) writer.join();

  const std::string expected_out = row.expected_out(which);
  EXPECT_EQ(result.out.size(), expected_out.size());
  EXPECT_TRUE(result.out == expected_out) << "first difference at byte "
                                          << std::mismatch(result.out.begin(), result.out.end(),
                                                           expected_out.begin(), expected_out.end())
                                                     .first -
                                                 result.out.begin();
  EXPECT_EQ(result.err, expected(which, fill_in(row.expected_err)));
  EXPECT_EQ(result.status, row.expected_status);
}

std::vector<fault_convention_case> fault_cases_for_both_conventions() {
  std::vector<fault_convention_case> cases;
  for (const fault_case& row : fault_cases()) {
    for (const convention which : {convention::lf, convention::crlf}) cases.push_back({row, which});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(faults, end_to_end_fault,
                         ::testing::ValuesIn(fault_cases_for_both_conventions()),
                         [](const auto& info) {
                           return info.param.row.name +
                                  (info.param.which == convention::lf ? "_in_lf" : "_in_crlf");
                         });

// Peak memory does not follow the input's size. The large input is 64 MiB unless
// WORDFMT_TEST_LARGE_INPUT_MIB asks for more (docs/reliability.md has the 1 GiB figures).
class end_to_end_memory : public ::testing::TestWithParam<convention> {};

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

long peak_memory_kib(convention which, const std::string& input) {
  std::vector<std::string> command = {WORDFMT_PEAK_MEMORY_BINARY};
  for (const std::string& part : command_for(which)) command.push_back(part);
  command.insert(command.end(), {"!s\\n", input});
  const process_result result = run_process(command, {output_target::dev_null, ""});
  const std::size_t report = result.err.rfind("peak_memory_kib ");
  if (report == std::string::npos) throw std::runtime_error("no peak memory report");
  return std::stol(result.err.substr(report + 16));
}

TEST_P(end_to_end_memory, peak_resident_memory_does_not_grow_with_the_input) {
  scratch_folder folder;
  write_words_file(folder.input_path(), 1024);
  const long small = peak_memory_kib(GetParam(), folder.input_path());
  write_words_file(folder.input_path(), large_input_mib() << 20);
  const long large = peak_memory_kib(GetParam(), folder.input_path());
  ASSERT_EQ(truncate(folder.input_path().c_str(), 0), 0);
  ASSERT_EQ(truncate(folder.input_path().c_str(), off_t{1} << 30), 0);
  const long hole = peak_memory_kib(GetParam(), folder.input_path());
  const long zeros = peak_memory_kib(GetParam(), "/dev/zero");
  std::cout << "peak KiB: 1 KiB input " << small << ", " << large_input_mib() << " MiB of words "
            << large << ", 1 GiB hole " << hole << ", /dev/zero " << zeros << "\n";
  EXPECT_LE(std::labs(large - small), 1024);
  // A word too long fills the reader's storage once, and no more.
  const long storage_kib = static_cast<long>(READER_STORAGE / 1024);
  EXPECT_LE(hole, small + storage_kib + 1024);
  EXPECT_LE(zeros, small + storage_kib + 1024);
}

INSTANTIATE_TEST_SUITE_P(both, end_to_end_memory,
                         ::testing::Values(convention::lf, convention::crlf), [](const auto& info) {
                           return std::string(info.param == convention::lf ? "lf" : "crlf");
                         });

}  // namespace
}  // namespace wordfmt::testing
