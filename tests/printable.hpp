#pragma once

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

}  // namespace wordfmt::testing
