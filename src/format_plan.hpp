#pragma once
// The format parsed once, before the first word: literal runs, the fields that take the word, and
// the refusal that stops the walk. The parser knows nothing of output; format_word.hpp applies
// the plan. Its slices point into the parsed text and the refused directive into the argument as
// typed, which must both outlive it.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "held_memory.hpp"
#include "translate_format.hpp"

namespace wordfmt {

// What a directive that takes the word does with it.
struct word_field {
  bool left_justify = false;
  std::size_t field_width = 0;
  std::optional<std::size_t> precision;
};

// Why the walk through the format stops before its end.
enum class format_refusal {
  floating_point,    // e E f g G
  foreign_argument,  // a conversion or a '*' that would need an argument other than the word
  number_too_large,  // a width or precision above INT_MAX
};

// A literal run, copied as it stands, then the word through a field, if there is one.
struct format_step {
  std::string_view literal;
  std::optional<word_field> field;
};

// The directive that stops the walk, as typed: from its '!' or '%' through its conversion letter.
struct refused_directive {
  format_refusal kind;
  std::string_view as_typed;
};

struct format_plan {
  held_list<format_step> steps;
  std::optional<refused_directive> refusal;
};

// The argument's translation; the refused directive is a slice of the argument.
format_plan parse_format(const translated_format& format);
// A format typed as the parser reads it, '%' and raw bytes; the refused directive is its slice.
format_plan parse_format(std::string_view format);
// A temporary's plan would point into freed bytes; an lvalue deduces a reference and passes.
template <typename Text>
concept format_temporary = std::same_as<std::remove_const_t<Text>, text_buffer> ||
    std::same_as<std::remove_const_t<Text>, std::string> ||
    std::same_as<std::remove_const_t<Text>, translated_format>;
format_plan parse_format(format_temporary auto&& text) = delete;

}  // namespace wordfmt
