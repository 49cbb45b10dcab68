// The format path: any bytes as the format argument, through translation, parsing and
// formatting, checked against a plan-independent length, a reference translation and snprintf;
// then the same words through the output writer, in both conventions, into a memory file.

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_word.hpp"
#include "test_text.hpp"
#include "text_stream.hpp"
#include "translate_format.hpp"

namespace {

using namespace wordfmt;
using namespace std::string_view_literals;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "format_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// Keeps the text only while it stays small; padding is counted, never stored past the cap.
struct recording_sink {
  static constexpr std::size_t KEPT = 1 << 18;  // several of the output writer's buffers
  std::size_t length = 0;
  std::string text;
  void write(std::string_view bytes) {
    length += bytes.size();
    if (text.size() + bytes.size() <= KEPT) text += bytes;
  }
  void pad(std::size_t count) {
    length += count;
    if (text.size() + count <= KEPT) text.append(count, ' ');
  }
};

// The translation done the plain way, one byte at a time.
translated_format reference_translation(const char* argument) {
  translated_format expected;
  for (const char* at = argument; *at != '\0'; ++at) {
    if (*at == '!') {
      expected.text += '%';
    } else if (*at != '\\') {
      expected.text += *at;
    } else {
      const char letter = *++at;
      const char* const letters = "\\fnt";
      const char* const bytes = "\\\f\n\t";
      const std::size_t named =
          letter == '\0' ? std::string_view::npos : std::string_view(letters).find(letter);
      if (named == std::string_view::npos) return {"", letter};
      expected.text += bytes[named];
    }
  }
  return expected;
}

bool is_one_of(char byte, std::string_view set) {
  return set.find(byte) != std::string_view::npos;
}

bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

// A directive as printf's grammar reads it: flags, width, precision, sizes, then a letter.
bool is_well_formed_directive(std::string_view text) {
  if (text.size() < 2 || text[0] != '%') return false;
  std::size_t at = 1;
  const auto skip = [&](auto accepts) {
    while (at + 1 < text.size() && accepts(text[at])) ++at;
  };
  skip([](char byte) { return is_one_of(byte, "-+ #0"); });
  const auto amount = [&] {
    if (text[at] == '*') {
      ++at;
    } else {
      skip(is_digit);
    }
  };
  amount();
  if (at + 1 < text.size() && text[at] == '.') {
    ++at;
    amount();
  }
  skip([](char byte) { return is_one_of(byte, "hlLNF"); });
  return at + 1 == text.size() && is_one_of(text[at], "sceEfgGdiouxXpn");
}

// Has a run of digits worth more than INT_MAX.
bool has_number_above_int_max(std::string_view text) {
  std::size_t value = 0;
  for (const char byte : text) {
    if (is_digit(byte)) {
      value = value * 10 + static_cast<std::size_t>(byte - '0');
      if (value > INT_MAX) return true;  // before it could grow past size_t
    } else {
      value = 0;
    }
  }
  return false;
}

// The field a directive of the form %[-...][width][.precision][sizes]s asks for.
word_field reference_field(std::string_view directive) {
  word_field field;
  std::size_t at = 1;
  bool zero_ends_flags = false;
  for (; !zero_ends_flags && is_one_of(directive[at], "-+ #0"); ++at) {
    if (directive[at] == '-') field.left_justify = true;
    if (directive[at] == '0' && !field.left_justify) zero_ends_flags = true;
  }
  std::size_t width = 0;
  for (; is_digit(directive[at]); ++at) {
    width = width * 10 + static_cast<std::size_t>(directive[at] - '0');
  }
  field.field_width = width;
  if (directive[at] == '.') {
    std::size_t precision = 0;
    for (++at; is_digit(directive[at]); ++at) {
      precision = precision * 10 + static_cast<std::size_t>(directive[at] - '0');
    }
    field.precision = precision;
  }
  return field;
}

// Where `part` starts within `whole`, which it must be a slice of.
std::size_t offset_in(std::string_view whole, std::string_view part) {
  check(part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size(),
        "a plan slice lies outside the format");
  return static_cast<std::size_t>(part.data() - whole.data());
}

// Every field of the plan comes from a well-formed %s directive between two slices, and a
// refusal names a directive whose kind matches it: no argument besides the word is ever used.
void check_plan_against_format(std::string_view format, const format_plan& plan) {
  std::size_t position = 0;
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    const format_step& step = plan.steps[index];
    const std::size_t start = offset_in(format, step.literal);
    check(start >= position, "plan slices out of order");
    check(format.substr(position, start - position).find_first_not_of('%') ==
                  std::string_view::npos &&
              start - position <= 1,
          "bytes between literal runs other than the '%' of a pair");
    position = start + step.literal.size();
    if (!step.field) continue;
    const bool last = index + 1 == plan.steps.size();
    check(!last || plan.refusal == format_refusal::none, "a refusal sharing a step with a field");
    // A directive runs from its '%' to the next literal run, or to the end of the format.
    const std::size_t directive_end =
        last ? format.size() : offset_in(format, plan.steps[index + 1].literal);
    check(directive_end >= position, "a field's directive ends before it starts");
    const std::string_view directive = format.substr(position, directive_end - position);
    check(is_well_formed_directive(directive) && directive.back() == 's' &&
              directive.find('*') == std::string_view::npos,
          "a field from something other than a %s directive");
    check(!has_number_above_int_max(directive), "a field with a number above INT_MAX");
    const word_field expected = reference_field(directive);
    check(step.field->left_justify == expected.left_justify &&
              step.field->field_width == expected.field_width &&
              step.field->precision == expected.precision,
          "a field that differs from its directive");
    position = directive_end;
  }
  if (plan.refusal == format_refusal::none) {
    check(plan.refused_directive.empty(), "a refused directive without a refusal");
    // All of the format is in the plan, but for the second '%' of a final pair.
    const std::size_t left_out = format.size() - position;
    check(left_out == 0 ||
              (left_out == 1 && format.back() == '%' && plan.steps.back().literal.ends_with('%')),
          "format text left out of the plan");
    return;
  }
  const std::string_view refused = plan.refused_directive;
  check(offset_in(format, refused) == position, "the refused directive does not follow the plan");
  check(is_well_formed_directive(refused), "a refusal of a malformed directive");
  const char letter = refused.back();
  switch (plan.refusal) {
    case format_refusal::floating_point:
      check(is_one_of(letter, "eEfgG"), "floating-point refusal of another letter");
      break;
    case format_refusal::foreign_argument:
      check(letter != 's' || refused.find('*') != std::string_view::npos,
            "a %s directive refused as taking another argument");
      break;
    case format_refusal::number_too_large:
      check(letter == 's' && has_number_above_int_max(refused), "number refused without cause");
      break;
    case format_refusal::none:
      break;
  }
}

// The output length a plan calls for, counted from its steps alone.
std::size_t planned_length(const format_plan& plan, std::string_view word) {
  std::size_t length = 0;
  for (const format_step& step : plan.steps) {
    length += step.literal.size();
    if (!step.field) continue;
    std::size_t shown = word.size();
    if (step.field->precision) shown = std::min(shown, *step.field->precision);
    length += std::max(shown, step.field->field_width);
  }
  return length;
}

constexpr std::size_t MOST_SNPRINTF_DIRECTIVES = 8;
constexpr std::size_t WIDEST_SNPRINTF_FIELD = 4096;

// How many %s the format holds, when it is made only of text, %% and %[-][width][.precision]s
// with modest widths: the subset on which the C library's printf and this one agree.
std::optional<std::size_t> printf_subset_directives(std::string_view format) {
  std::size_t directives = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    if (++at < format.size() && format[at] == '%') continue;
    while (at < format.size() && format[at] == '-') ++at;
    std::size_t width = 0;
    if (at < format.size() && format[at] == '0') return std::nullopt;  // the '0' flag
    for (; at < format.size() && is_digit(format[at]); ++at) {
      width = width * 10 + static_cast<std::size_t>(format[at] - '0');
      if (width > WIDEST_SNPRINTF_FIELD) return std::nullopt;
    }
    if (at < format.size() && format[at] == '.') {
      std::size_t precision = 0;
      for (++at; at < format.size() && is_digit(format[at]); ++at) {
        precision = precision * 10 + static_cast<std::size_t>(format[at] - '0');
        if (precision > INT_MAX) return std::nullopt;
      }
    }
    if (at == format.size() || format[at] != 's') return std::nullopt;
    if (++directives > MOST_SNPRINTF_DIRECTIVES) return std::nullopt;
  }
  return directives;
}

std::string through_snprintf(const std::string& format, const char* word) {
  // Each %s takes the next argument, so the word is passed once for each possible directive.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
  const int length =
      std::snprintf(nullptr, 0, format.c_str(), word, word, word, word, word, word, word, word);
  check(length >= 0, "snprintf refused a format of the subset");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), word, word, word, word, word, word, word,
                word);
#pragma clang diagnostic pop
  text.pop_back();
  return text;
}

std::string file_contents(int descriptor) {
  std::string text(static_cast<std::size_t>(lseek(descriptor, 0, SEEK_END)), '\0');
  check(pread(descriptor, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
        "the memory file could not be read back");
  return text;
}

// The plan applied through the output writer: after flush_whole_blocks the file holds the whole
// 512-byte blocks of the expected bytes, after flush all of them, in the convention's line ends.
void check_output_writer(const format_plan& plan, std::string_view word,
                         const std::string& expected_lf) {
  static const int file = memfd_create("format_fuzzer", 0);
  check(file >= 0, "memfd_create failed");
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    check(ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0, "memory file not reset");
    const std::string expected = convention == text_convention::crlf
                                     ? wordfmt::testing::with_crlf(expected_lf)
                                     : expected_lf;
    static std::optional<output_writer> writer;  // one place, so no 64 KiB allocation per run
    writer.emplace(file, convention);
    format_word(plan, word, *writer);
    writer->flush_whole_blocks(512);
    check(file_contents(file) == std::string_view(expected).substr(0, expected.size() / 512 * 512),
          "flush_whole_blocks wrote other than the whole blocks");
    writer->flush();
    check(writer->error() == 0, "the output writer failed on a memory file");
    check(file_contents(file) == expected, "the output writer wrote other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);  // ends at a NUL
  const translated_format translated = translate_format(argument.c_str());
  const translated_format expected = reference_translation(argument.c_str());
  check(translated.unrecognized_escape == expected.unrecognized_escape, "escape verdict differs");
  check(translated.text == expected.text, "translation differs");
  if (translated.unrecognized_escape) return 0;

  const std::string& format = translated.text;
  const format_plan plan = parse_format(format);
  check_plan_against_format(format, plan);

  const std::optional<std::size_t> subset = printf_subset_directives(format);
  if (subset) check(plan.refusal == format_refusal::none, "a refusal in printf's own subset");

  static const std::string long_word(300, 'L');
  static const std::string nul_word("a\0b\0"sv);
  for (const std::string_view word :
       {""sv, "a"sv, "word"sv, std::string_view(long_word), std::string_view(nul_word)}) {
    recording_sink out;
    check(format_word(plan, word, out) == plan.refusal, "format_word returned another refusal");
    check(out.length == planned_length(plan, word), "output length differs from the plan");
    if (out.length > recording_sink::KEPT) continue;
    if (subset && word.find('\0') == std::string_view::npos) {
      check(out.text == through_snprintf(format, std::string(word).c_str()),
            "output differs from snprintf");
    }
    // One word is enough for the writer: its calls come from the format; it costs system calls.
    if (word.data() == long_word.data()) check_output_writer(plan, word, out.text);
  }
  return 0;
}
