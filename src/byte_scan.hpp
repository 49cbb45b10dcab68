#pragma once
// What every set of classification kernels agrees on: the window it classifies at a time, one
// bit a byte, and which bytes are whitespace. The sets themselves are in kernels/.

#include <cstdint>

namespace wordfmt {

// The word reader classifies its bytes a window at a time, one bit a byte.
inline constexpr unsigned MASK_WINDOW = 64;

// The six whitespace bytes: blank, and tab through carriage return (9 to 13).
constexpr bool is_whitespace(unsigned char byte) {
  return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// The lowest set bit's place; any value for no bit at all. Without BMI1 in a baseline,
// std::countr_zero would branch on zero.
inline unsigned lowest_bit_of_nonzero(std::uint64_t bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)));
}

// Both masks of a set whose one classification of a window may also mark its CRs.
template <typename kernels>
struct masks_from_one_classification {
  static std::uint64_t whitespace_mask(const char* window) {
    std::uint64_t returns;
    return kernels::template classify<false>(window, returns);
  }
  static std::uint64_t whitespace_and_returns(const char* window, std::uint64_t& returns) {
    return kernels::template classify<true>(window, returns);
  }
};

}  // namespace wordfmt
