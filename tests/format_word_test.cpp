#include "format_word.hpp"

#include <gtest/gtest.h>

#include <string>

#include "format_plan.hpp"
#include "test_kit.hpp"

namespace wordfmt {
namespace {

using namespace std::string_literals;

struct string_sink {
  std::string text;
  void write(std::string_view bytes) { text += bytes; }
  void pad(std::size_t count) { text.append(count, ' '); }
};

struct format_case {
  std::string format;  // as translated: '%' and raw control bytes
  std::string word;
  std::string output;
  std::optional<format_refusal> refusal = {};
  std::string refused_directive = "";
};

void PrintTo(const format_case& row, std::ostream* out) {
  *out << '"' << testing::printable(row.format) << "\" with \"" << testing::printable(row.word)
       << '"';
}

class formats : public ::testing::TestWithParam<format_case> {};

std::string through_string_sink(const prepared_format& format, std::string_view word) {
  const padded_text padded(word);
  string_sink out;
  format_word(format, padded.slice(0, padded.size()), out);
  return out.text;
}

bool is_one_word(std::string_view text) {
  return testing::reference_words(text, text_convention::lf) == std::vector{std::string(text)};
}

// The plan through format_word, and through the tool's own output path in both conventions.
TEST_P(formats, the_word_as_printf_would_within_the_grammar) {
  const format_case& row = GetParam();
  const format_plan plan = parse_format(row.format);
  EXPECT_EQ(plan.refusal ? plan.refusal->as_typed : "", row.refused_directive);
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    const prepared_format format(convention, plan);
    EXPECT_EQ(format.refusal() ? std::optional(format.refusal()->kind) : std::nullopt, row.refusal);
    const std::string expected = testing::in_test_convention(convention, row.output);
    EXPECT_EQ(through_string_sink(format, row.word), expected);
    EXPECT_LE(expected.size(), format.most_bytes_for(row.word.size()));
    if (!is_one_word(row.word)) continue;
    for (const kernel_set kernels : testing::available_kernel_sets()) {
      EXPECT_EQ(testing::through_writer(format, row.word, text_convention::lf, kernels), expected);
    }
  }
}

// The same plan serves every word: nothing of one word stays behind for the next.
TEST(formats, many_words_with_one_plan) {
  const format_plan plan = parse_format("[%-4s|%.1s]");
  const prepared_format format(text_convention::lf, plan);
  EXPECT_EQ(testing::through_writer(format, "abcdef xy\tz", text_convention::lf),
            "[abcdef|a][xy  |x][z   |z]");
}

// Counts instead of storing, so the widest field costs no memory in the test either.
struct counting_sink {
  std::size_t blanks = 0;
  std::string written;
  void write(std::string_view bytes) { written += bytes; }
  void pad(std::size_t count) { blanks += count; }
};

TEST(formats, widest_field_pads_before_the_word) {
  const prepared_format format(text_convention::lf, parse_format("%2147483647.1s"));
  const padded_text word("abc");
  counting_sink out;
  format_word(format, word.slice(0, 3), out);
  EXPECT_EQ(out.blanks, 2147483646u);
  EXPECT_EQ(out.written, "a");
}

INSTANTIATE_TEST_SUITE_P(
    literals_and_pairs, formats,
    ::testing::Values(format_case{"", "abc", ""}, format_case{"x", "abc", "x"},
                      format_case{"a\nb\tc", "w", "a\nb\tc"}, format_case{"%%", "w", "%"},
                      format_case{"%%%%s", "w", "%%s"}, format_case{"%s%", "w", "w%"},
                      format_case{"%", "w", "%"}, format_case{"100%% %s", "w", "100% w"}));

INSTANTIATE_TEST_SUITE_P(
    width_and_precision, formats,
    ::testing::Values(format_case{"%s", "abc", "abc"}, format_case{"%-8s|", "abc", "abc     |"},
                      format_case{"%8s|", "abc", "     abc|"}, format_case{"%2s|", "abc", "abc|"},
                      format_case{"%3s|", "abc", "abc|"}, format_case{"%.2s|", "abc", "ab|"},
                      format_case{"%5.2s|", "abc", "   ab|"},
                      format_case{"%-5.2s|", "abc", "ab   |"}, format_case{"%.s|", "abc", "|"},
                      format_case{"%.0s|", "abc", "|"}, format_case{"%.9s|", "abc", "abc|"},
                      format_case{"%3.s|", "abc", "   |"},
                      format_case{"%010s|", "abc", "       abc|"},
                      format_case{"%0s|", "abc", "abc|"}, format_case{"%00s|", "abc", "abc|"},
                      format_case{"%-s|", "", "|"}, format_case{"%4s|", "", "    |"},
                      format_case{"%.2s|", "a\0b"s, "a\0|"s}));

INSTANTIATE_TEST_SUITE_P(
    flags_and_sizes, formats,
    ::testing::Values(format_case{"%ls|%hs|%Ns|%Fs|%Lls", "ab", "ab|ab|ab|ab|ab"},
                      format_case{"%+s|%#s|% s", "ab", "ab|ab|ab"},
                      format_case{"%05s|", "ab", "   ab|"}, format_case{"%-05s|", "ab", "ab   |"},
                      format_case{"%-0+ #5s|", "ab", "ab   |"},
                      format_case{"%+#-5s|", "ab", "ab   |"},
                      format_case{"%-005s|", "ab", "ab   |"}, format_case{"%+05s|", "ab", "   ab|"},
                      format_case{"%005s|", "ab", "   ab|"}, format_case{"%s=%s", "abc", "abc=abc"},
                      format_case{"%s %-4s| %.1s", "abc", "abc abc | a"}));

// From an uninterpretable directive on, the rest of the format is plain text.
INSTANTIATE_TEST_SUITE_P(
    uninterpretable, formats,
    ::testing::Values(format_case{"<%q>%s", "w", "<%q>%s"}, format_case{"%s<%q>%s", "w", "w<%q>%s"},
                      format_case{"%0-5s|", "w", "%0-5s|"}, format_case{"%0+s", "w", "%0+s"},
                      format_case{"%0 s", "w", "%0 s"}, format_case{"%5-s", "w", "%5-s"},
                      format_case{"%.2.3s", "w", "%.2.3s"}, format_case{"%l5s", "w", "%l5s"},
                      format_case{"%*5s", "w", "%*5s"}, format_case{"%5*s", "w", "%5*s"},
                      format_case{"%.5*s", "w", "%.5*s"}, format_case{"%-%", "w", "%-%"},
                      format_case{"%\"s", "w", "%\"s"}, format_case{"%\ns", "w", "%\ns"},
                      format_case{"%5\xc3\xa9", "w", "%5\xc3\xa9"}, format_case{"%5", "w", "%5"},
                      format_case{"%.", "w", "%."}, format_case{"%h", "w", "%h"},
                      format_case{"%S", "w", "%S"}, format_case{"%a", "w", "%a"},
                      format_case{"%s%y%f%d", "w", "w%y%f%d"}, format_case{"%q%%", "w", "%q%%"},
                      format_case{"%\0s"s, "w", "%\0s"s}, format_case{"%*q", "w", "%*q"},
                      format_case{"%99999999999q", "w", "%99999999999q"}));

INSTANTIATE_TEST_SUITE_P(
    refusals, formats,
    ::testing::Values(
        format_case{"x%f", "w", "x", format_refusal::floating_point, "%f"},
        format_case{"%s|%-10.3Le", "w", "w|", format_refusal::floating_point, "%-10.3Le"},
        format_case{"%E", "w", "", format_refusal::floating_point, "%E"},
        format_case{"%g%d", "w", "", format_refusal::floating_point, "%g"},
        format_case{"%*G", "w", "", format_refusal::floating_point, "%*G"},
        format_case{"%99999999999f", "w", "", format_refusal::floating_point, "%99999999999f"},
        format_case{"a%c", "w", "a", format_refusal::foreign_argument, "%c"},
        format_case{"%d", "w", "", format_refusal::foreign_argument, "%d"},
        format_case{"%5i", "w", "", format_refusal::foreign_argument, "%5i"},
        format_case{"%o%u%x%X%p%n", "w", "", format_refusal::foreign_argument, "%o"},
        format_case{"%s%ln", "w", "w", format_refusal::foreign_argument, "%ln"},
        format_case{"%*s", "w", "", format_refusal::foreign_argument, "%*s"},
        format_case{"%.*s", "w", "", format_refusal::foreign_argument, "%.*s"},
        format_case{"%-*.*s", "w", "", format_refusal::foreign_argument, "%-*.*s"},
        format_case{"%5s%2147483648s", "", "     ", format_refusal::number_too_large,
                    "%2147483648s"},
        format_case{"%.99999999999999999999999999999999999999s", "w", "",
                    format_refusal::number_too_large, "%.99999999999999999999999999999999999999s"},
        format_case{"%99999999999d", "w", "", format_refusal::foreign_argument, "%99999999999d"}));

}  // namespace
}  // namespace wordfmt
