#pragma once
// Every message the tool writes to standard error, in one table that the driver and the prepared
// format use and the manual page's test reads. In a message, each "{}" stands for a value
// spliced in, in order; the line ends are LF, put in the output convention before the message is
// written.

#include <array>
#include <cassert>
#include <initializer_list>
#include <string_view>

#include "held_memory.hpp"

namespace wordfmt::messages {

inline constexpr std::string_view OPEN_FAILED = "Unable to open {} for reading\n";
inline constexpr std::string_view UNRECOGNIZED_ESCAPE = "Unrecognized C character \\{}\n";
inline constexpr std::string_view READ_FAILED = "Unable to read {}: {}\n";
inline constexpr std::string_view INPUT_IS_OUTPUT =
    "Unable to read {}: it is also standard output\n";
inline constexpr std::string_view WORD_TOO_LONG = "A word in {} is longer than 1048576 bytes\n";
// Written as it stands, CRs included, whatever the convention.
inline constexpr std::string_view FLOATING_POINT =
    "\r\nprintf : floating point formats not linked\r\n";
inline constexpr std::string_view FOREIGN_ARGUMENT =
    "Directive {} takes an argument other than the word\n";
inline constexpr std::string_view NUMBER_TOO_LARGE =
    "Width or precision in {} is larger than 2147483647\n";
inline constexpr std::string_view WRITE_FAILED = "Unable to write to standard output: {}\n";
// One line end, at the end, and no value: it is written without allocating.
inline constexpr std::string_view OUT_OF_MEMORY = "Unable to hold the format in memory\n";

inline constexpr std::array ALL = {
    OPEN_FAILED,    UNRECOGNIZED_ESCAPE, READ_FAILED,      INPUT_IS_OUTPUT, WORD_TOO_LONG,
    FLOATING_POINT, FOREIGN_ARGUMENT,    NUMBER_TOO_LARGE, WRITE_FAILED,    OUT_OF_MEMORY};

inline constexpr std::string_view PLACEHOLDER = "{}";

// The message with its placeholders replaced by the values, in order.
inline text_buffer compose(std::string_view message,
                           std::initializer_list<std::string_view> values) {
  text_buffer text;
  for (const std::string_view value : values) {
    const std::size_t placeholder = message.find(PLACEHOLDER);
    assert(placeholder != std::string_view::npos);
    text.append({message.data(), placeholder}).append(value);
    message.remove_prefix(placeholder + PLACEHOLDER.size());
  }
  text.append(message);
  return text;
}

}  // namespace wordfmt::messages
