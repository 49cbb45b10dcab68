#pragma once
// The one place that knows how lines end in text: a convention is chosen per binary and passed
// as a value, so the library serves both and the tests run both in one process. Text leaving
// the tool (the format, the help, the messages) is put in the convention once, when prepared;
// the output writer itself passes bytes through unchanged.

#include <string_view>

#include "held_memory.hpp"

namespace wordfmt {

enum class text_convention {
  lf,    // bytes pass unchanged both ways
  crlf,  // reading drops every CR and stops at the first Ctrl-Z; writing makes LF into CR LF
};

// Ends the data in crlf; nothing after it is read.
inline constexpr char END_OF_FILE_MARK = '\x1a';

// The text as it is written out under the convention.
inline text_buffer in_convention(text_convention convention, std::string_view text) {
  text_buffer converted;
  converted.reserve(text.size());
  for (const char byte : text) {
    if (byte == '\n' && convention == text_convention::crlf) converted += '\r';
    converted += byte;
  }
  return converted;
}

}  // namespace wordfmt
