#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace wordfmt {

// What a directive that takes the word does with it.
struct word_field {
  bool left_justify = false;
  std::size_t field_width = 0;
  std::optional<std::size_t> precision;
};

// Why the walk through the format stops before its end.
enum class format_refusal {
  none,
  floating_point,    // e E f g G
  foreign_argument,  // a conversion or a '*' that would need an argument other than the word
  number_too_large,  // a width or precision above INT_MAX
};

// A literal run, copied as it stands, then the word through a field, if there is one.
struct format_step {
  std::string_view literal;
  std::optional<word_field> field;
};

// The format parsed once: applying it to a word only copies and pads.
// It holds slices of the parsed text, which must outlive it.
struct format_plan {
  std::vector<format_step> steps;
  format_refusal refusal = format_refusal::none;
  std::string_view refused_directive;  // from its '%' through its conversion letter
};

format_plan parse_format(std::string_view translated_format);

// Writes the word through one field, with `write` and `pad` as the only primitives.
template <typename Sink>
void write_field(const word_field& field, std::string_view word, Sink& out) {
  if (field.precision && *field.precision < word.size()) word = word.substr(0, *field.precision);
  const std::size_t padding = field.field_width > word.size() ? field.field_width - word.size() : 0;
  if (!field.left_justify) out.pad(padding);
  out.write(word);
  if (field.left_justify) out.pad(padding);
}

// Applies the plan to one word. A refusal comes back after everything before it is written.
template <typename Sink>
format_refusal format_word(const format_plan& plan, std::string_view word, Sink& out) {
  for (const format_step& step : plan.steps) {
    out.write(step.literal);
    if (step.field) write_field(*step.field, word, out);
  }
  return plan.refusal;
}

}  // namespace wordfmt
