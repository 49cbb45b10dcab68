#include "translate_format.hpp"

#include <cassert>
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
  result.typed = argument;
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

std::string_view typed_stretch(std::string_view format_argument, std::size_t translated_start,
                               std::size_t length) {
  std::size_t typed_start = 0;
  for (std::size_t translated = 0; translated < translated_start; ++translated) {
    typed_start += format_argument[typed_start] == '\\' ? 2 : 1;
  }
  assert(typed_start <= format_argument.size() && length <= format_argument.size() - typed_start);
  const std::string_view stretch(format_argument.data() + typed_start, length);
  assert(stretch.find('\\') == std::string_view::npos);
  return stretch;
}

}  // namespace wordfmt
