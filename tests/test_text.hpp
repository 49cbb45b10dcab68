#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

namespace wordfmt::testing {

// A short, readable stand-in for arbitrary bytes, for naming test cases.
inline std::string printable(std::string_view bytes, std::size_t limit = 40) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes.substr(0, limit)) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7f && byte != '\\') {
      text += byte;
    } else {
      text += {'\\', 'x', HEX[value >> 4], HEX[value & 15]};
    }
  }
  if (bytes.size() > limit) text += "...(" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// The text as the crlf convention writes it: every line feed after a carriage return.
inline std::string with_crlf(std::string_view text) {
  std::string translated;
  for (const char byte : text) {
    if (byte == '\n') translated += '\r';
    translated += byte;
  }
  return translated;
}

// Everything in the file behind the descriptor, from its start, whatever its offset.
inline std::string read_whole(int descriptor) {
  std::string text;
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t count = pread(descriptor, block, sizeof block, at);
    if (count <= 0) return text;
    text.append(block, static_cast<std::size_t>(count));
    at += count;
  }
}

}  // namespace wordfmt::testing
