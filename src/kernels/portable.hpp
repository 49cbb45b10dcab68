#pragma once
// The kernels in plain C++: every build has them, and the other sets must agree with them.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_scan.hpp"

namespace wordfmt {

// One copy block held in memory. Written as fixed-size copies: a compiler turns them into
// vector moves where it can.
class portable_block {
 public:
  static constexpr std::size_t SIZE = 32;

  portable_block() = default;
  static portable_block load(const char* from) {
    portable_block block;
    std::memcpy(block.bytes_, from, SIZE);
    return block;
  }
  static portable_block blanks() {
    portable_block block;
    std::memset(block.bytes_, ' ', SIZE);
    return block;
  }
  void store(char* to) const { std::memcpy(to, bytes_, SIZE); }

 private:
  char bytes_[SIZE];
};

// Copies the bytes other than CR to `to`, which does not overlap `from`; returns how many. A
// template over the set that calls it, so that each set's unit builds a copy of its own, named
// for it, that no link can keep for another set.
template <typename owner>
[[gnu::always_inline]] inline std::size_t copy_kept_bytes(const char* from, std::size_t count,
                                                          char* to) {
  char* kept_end = to;
  for (const char* at = from; at != from + count; ++at) {
    *kept_end = *at;
    kept_end += *at != '\r';
  }
  return static_cast<std::size_t>(kept_end - to);
}

struct portable_kernels {
  using block = portable_block;

  // Bit i is set when window[i] is whitespace; reads MASK_WINDOW bytes.
  static std::uint64_t whitespace_mask(const char* window) {
    std::uint64_t mask = 0;
    for (unsigned at = 0; at < MASK_WINDOW; ++at) {
      mask |= std::uint64_t{is_whitespace(static_cast<unsigned char>(window[at]))} << at;
    }
    return mask;
  }
  // The whitespace mask, and the CRs' in `returns`.
  static std::uint64_t whitespace_and_returns(const char* window, std::uint64_t& returns) {
    returns = 0;
    for (unsigned at = 0; at < MASK_WINDOW; ++at) {
      returns |= std::uint64_t{window[at] == '\r'} << at;
    }
    return whitespace_mask(window);
  }
  // Bit i is set when window[i] is `byte`; reads MASK_WINDOW bytes.
  static std::uint64_t matching_bytes(const char* window, char byte) {
    std::uint64_t mask = 0;
    for (unsigned at = 0; at < MASK_WINDOW; ++at) mask |= std::uint64_t{window[at] == byte} << at;
    return mask;
  }
  static unsigned lowest_bit(std::uint64_t bits) { return lowest_bit_of_nonzero(bits); }
  // Without POPCNT in a baseline, std::popcount is a library call.
  static constexpr unsigned count_bits(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<unsigned>((bits * 0x0101010101010101) >> 56);
  }
  // Every set may write past the bytes kept, but never past `to + count`.
  static std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
    return copy_kept_bytes<portable_kernels>(from, count, to);
  }
};

}  // namespace wordfmt
