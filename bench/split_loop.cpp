// split_loop: the bar for wordfmt's throughput. A plain loop that does the job of
// `wordfmt "-+!s & \n" FILE` (words under 64 KiB, lf only, no checks), finding word boundaries
// with a byte table or 64 bytes at a time with SSE2 compares.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_scan.hpp"

namespace {

constexpr std::size_t BLOCK = std::size_t{64} << 10;
constexpr std::string_view PREFIX = "-+";
constexpr std::string_view SUFFIX = " & \n";

char input[3 * BLOCK];
char output[BLOCK];
std::size_t output_used = 0;

void put(const char* bytes, std::size_t count) {
  if (count > BLOCK - output_used) {
    if (write(STDOUT_FILENO, output, output_used) < 0) _exit(1);
    output_used = 0;
  }
  std::memcpy(output + output_used, bytes, count);
  output_used += count;
}

void put_word(const char* word, std::size_t length) {
  put(PREFIX.data(), PREFIX.size());
  put(word, length);
  put(SUFFIX.data(), SUFFIX.size());
}

// Whitespace bits of the 64 bytes at `window`, through the byte table or SSE2.
std::uint64_t table_mask(const char* window) {
  static constexpr auto TABLE = [] {
    std::array<bool, 256> table{};
    for (const unsigned char byte : {' ', '\t', '\n', '\v', '\f', '\r'}) table[byte] = true;
    return table;
  }();
  std::uint64_t mask = 0;
  for (unsigned at = 0; at < 64; ++at) {
    mask |= std::uint64_t{TABLE[static_cast<unsigned char>(window[at])]} << at;
  }
  return mask;
}

template <std::uint64_t (*mask_of)(const char*)>
void split(int descriptor) {
  std::size_t kept = 0;  // bytes of an unfinished word at the front of `input`
  for (;;) {
    const ssize_t count = read(descriptor, input + kept, BLOCK);
    if (count <= 0) break;
    const std::size_t end = kept + static_cast<std::size_t>(count);
    std::memset(input + end, ' ', 64);
    std::size_t word_start = 0;
    bool in_word = kept > 0;
    for (std::size_t window = 0; window < end; window += 64) {
      std::uint64_t whitespace = mask_of(input + window);
      // Walk the edges between whitespace and word bytes.
      std::uint64_t edges = whitespace ^ ((whitespace << 1) | (in_word ? 0 : 1));
      for (; edges != 0; edges &= edges - 1) {
        const std::size_t at = window + static_cast<std::size_t>(__builtin_ctzll(edges));
        if (at >= end) break;
        if (in_word) {
          put_word(input + word_start, at - word_start);
        } else {
          word_start = at;
        }
        in_word = !in_word;
      }
      in_word = (whitespace >> 63) == 0;
    }
    in_word = !wordfmt::is_whitespace(static_cast<unsigned char>(input[end - 1]));
    kept = in_word ? end - word_start : 0;
    std::memmove(input, input + word_start, kept);
  }
  if (kept > 0) put_word(input, kept);
  if (write(STDOUT_FILENO, output, output_used) < 0) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int descriptor = open(argv[2], O_RDONLY);
  if (descriptor < 0) return 1;
  if (std::string_view(argv[1]) == "table") {
    split<table_mask>(descriptor);
  } else {
    split<wordfmt::whitespace_mask>(descriptor);
  }
  return 0;
}
