#pragma once
// The format argument as typed, turned into the bytes the directive parser reads, in a pass of
// its own before any parsing: '!' becomes '%' and the four escapes their bytes. The first
// escape that names nothing stops it, and the text is then empty.

#include <optional>
#include <string_view>

#include "held_memory.hpp"

namespace wordfmt {

// The format as the directive parser reads it: '!' made '%', the escapes made bytes.
struct translated_format {
  text_buffer text;
  // The argument it came from, which a refusal's message quotes.
  std::string_view typed;
  // The byte after the first backslash that names no escape; NUL for a trailing backslash.
  std::optional<char> unrecognized_escape;
};

translated_format translate_format(const char* format_argument);

// The stretch of the argument that translated to `length` bytes from `translated_start`, for a
// stretch that holds no escape, as a directive never does: each of its bytes was typed as one.
std::string_view typed_stretch(std::string_view format_argument, std::size_t translated_start,
                               std::size_t length);

}  // namespace wordfmt
