// Runs the built tool as a user would and compares every byte it writes and its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process.hpp"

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

std::string with_crlf(std::string_view text) {
  std::string translated;
  for (const char byte : text) {
    if (byte == '\n') translated += '\r';
    translated += byte;
  }
  return translated;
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

}  // namespace
}  // namespace wordfmt::testing
