#include "translate_format.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_kit.hpp"

namespace wordfmt {
namespace {

using namespace std::string_literals;

struct translation_case {
  const char* argument;
  std::string text;
};

void PrintTo(const translation_case& row, std::ostream* out) {
  *out << '"' << testing::printable(row.argument) << '"';
}

class translates : public ::testing::TestWithParam<translation_case> {};

TEST_P(translates, into_the_expected_bytes) {
  const translated_format result = translate_format(GetParam().argument);
  EXPECT_FALSE(result.unrecognized_escape.has_value());
  EXPECT_EQ(result.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    table, translates,
    ::testing::Values(translation_case{"", ""}, translation_case{"plain text", "plain text"},
                      translation_case{"!s\\n", "%s\n"}, translation_case{"%s", "%s"},
                      translation_case{"!!", "%%"}, translation_case{"\\\\n", "\\n"},
                      translation_case{"\\\\\\\\", "\\\\"},
                      translation_case{"a\\fb\\tc\\nd", "a\fb\tc\nd"},
                      translation_case{"\xc3\xa9!\x7f", "\xc3\xa9%\x7f"},
                      translation_case{"-+!s & \\n", "-+%s & \n"}));

struct failure_case {
  const char* argument;
  char letter;
};

void PrintTo(const failure_case& row, std::ostream* out) {
  *out << '"' << testing::printable(row.argument) << '"';
}

class refuses : public ::testing::TestWithParam<failure_case> {};

TEST_P(refuses, the_first_unrecognized_escape) {
  const translated_format result = translate_format(GetParam().argument);
  ASSERT_TRUE(result.unrecognized_escape.has_value());
  EXPECT_EQ(*result.unrecognized_escape, GetParam().letter);
  EXPECT_TRUE(result.text.empty()) << "no partial translation is handed out";
}

INSTANTIATE_TEST_SUITE_P(table, refuses,
                         ::testing::Values(failure_case{"\\r", 'r'}, failure_case{"\\N", 'N'},
                                           failure_case{"!s\\!", '!'}, failure_case{"\\%", '%'},
                                           failure_case{"\\0", '0'}, failure_case{"\\a", 'a'},
                                           failure_case{"\\\"", '"'}, failure_case{"\\x\\y", 'x'},
                                           failure_case{"\\n\\v", 'v'},
                                           failure_case{"ok\\", '\0'}));

// The stretch of the argument behind a directive of the translation, found from where the
// directive stands in the translated text.
TEST(typed_stretch, is_the_directive_as_typed_whatever_escapes_come_before_it) {
  struct stretch_case {
    const char* argument;
    std::string directive;  // as translated
    std::string typed;
  };
  for (const stretch_case& row :
       {stretch_case{"a!d", "%d", "!d"}, stretch_case{"%s%5d", "%5d", "%5d"},
        stretch_case{"\\t\\\\!-0.3Lx|", "%-0.3Lx", "!-0.3Lx"},
        stretch_case{"\\n\\f!!x!*s", "%*s", "!*s"}}) {
    const std::string text(std::string_view{translate_format(row.argument).text});
    const std::size_t start = text.rfind(row.directive);
    ASSERT_NE(start, std::string::npos) << row.argument;
    EXPECT_EQ(typed_stretch(row.argument, start, row.directive.size()), row.typed) << row.argument;
  }
}

}  // namespace
}  // namespace wordfmt
