#pragma once

#include <optional>
#include <string>

namespace wordfmt {

// The format as the directive parser reads it: '!' made '%', the escapes made bytes.
struct translated_format {
  std::string text;
  // The byte after the first backslash that names no escape; NUL for a trailing backslash.
  std::optional<char> unrecognized_escape;
};

translated_format translate_format(const char* format_argument);

}  // namespace wordfmt
