#include "translate_format.hpp"

#include <string_view>

namespace wordfmt {

namespace {

// The byte an escape letter names, or nullopt when it names none.
std::optional<char> escaped_byte(char letter) {
  switch (letter) {
    case '\\':
      return '\\';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

}  // namespace

translated_format translate_format(const char* format_argument) {
  const std::string_view argument(format_argument);
  translated_format result;
  result.text.reserve(argument.size());
  for (std::size_t at = 0; at < argument.size(); ++at) {
    const char byte = argument[at] == '!' ? '%' : argument[at];
    if (byte != '\\') {
      result.text += byte;
      continue;
    }
    // The escape letter is taken as typed: a '!' after a backslash is no '%'.
    const char letter = at + 1 < argument.size() ? argument[++at] : '\0';
    const std::optional<char> escaped = escaped_byte(letter);
    if (!escaped) {
      result.text.clear();
      result.unrecognized_escape = letter;
      return result;
    }
    result.text += *escaped;
  }
  return result;
}

}  // namespace wordfmt
