#pragma once
// The aarch64 NEON kernel set: the classification kernels, the 32-byte copy block and the
// CR-dropping copy. NEON is in every aarch64 processor, so the set needs no run-time check.
// Like the SSE2 set, it shares the portable set's scalar pieces: the tail of the copy and the
// lowest bit.

#if defined(__ARM_NEON) && defined(__aarch64__)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "kernels/portable.hpp"

namespace wordfmt {

namespace neon_detail {

// The bit of each byte in its half of a 16-byte compare, for the pairwise-add reduction.
inline uint8x16_t bit_weights() {
  static constexpr std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
  return vld1q_u8(weights);
}

// Four compares' bytes summed in pairs down to eight bytes, each byte eight of the window.
inline uint8x16_t half_reduced(uint8x16_t weights, uint8x16x4_t found) {
  return vpaddq_u8(vpaddq_u8(vandq_u8(found.val[0], weights), vandq_u8(found.val[1], weights)),
                   vpaddq_u8(vandq_u8(found.val[2], weights), vandq_u8(found.val[3], weights)));
}

// Pairwise adds, not the shift-right-narrow nibble mask: 4 ANDs and 4 ADDPs give one bit a
// byte for 64 bytes, where nibble masks still need each nibble squeezed to a bit.
inline std::uint64_t bits_of(uint8x16x4_t found) {
  const uint8x16_t half = half_reduced(bit_weights(), found);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(half, half)), 0);
}

// Written out for each quarter: GCC keeps a loop over an array of vectors in memory.
template <typename function>
inline uint8x16x4_t each_quarter(uint8x16x4_t bytes, function classify) {
  return {{classify(bytes.val[0]), classify(bytes.val[1]), classify(bytes.val[2]),
           classify(bytes.val[3])}};
}

inline uint8x16x4_t load_window(const char* window) {
  return vld1q_u8_x4(reinterpret_cast<const std::uint8_t*>(window));
}

// The whitespace byte each low nibble could belong to; a byte is whitespace when it looks
// itself up. A 0 entry matches nothing, as the byte 0 looks up the blank; and no byte from
// 0x80 on is in the table, so those bytes never match whatever nibble they have.
inline uint8x16_t whitespace_by_nibble() {
  static constexpr std::uint8_t table[16] = {' ', 0,    0,    0,    0,    0,    0, 0,
                                             0,   '\t', '\n', '\v', '\f', '\r', 0, 0};
  return vld1q_u8(table);
}

inline uint8x16_t whitespace_in(uint8x16_t table, uint8x16_t bytes) {
  return vceqq_u8(vqtbl1q_u8(table, vandq_u8(bytes, vdupq_n_u8(0x0f))), bytes);
}

}  // namespace neon_detail

class neon_block {
 public:
  static constexpr std::size_t SIZE = 32;

  neon_block() = default;
  static neon_block load(const char* from) {
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(from);
    return {vld1q_u8(bytes), vld1q_u8(bytes + 16)};
  }
  static neon_block blanks() { return {vdupq_n_u8(' '), vdupq_n_u8(' ')}; }
  void store(char* to) const {
    auto* const bytes = reinterpret_cast<std::uint8_t*>(to);
    vst1q_u8(bytes, low_);
    vst1q_u8(bytes + 16, high_);
  }

 private:
  neon_block(uint8x16_t low, uint8x16_t high) : low_(low), high_(high) {}
  uint8x16_t low_;
  uint8x16_t high_;
};

// Copies the bytes other than CR to `to`, which does not overlap `from`; returns how many.
// Every piece between CRs is stored as a whole 16-byte lane, which may write up to 16 bytes
// past the bytes kept so far, but never past `to + count`.
inline std::size_t copy_without_carriage_returns_neon(const char* from, std::size_t count,
                                                      char* to) {
  const uint8x16_t carriage_return = vdupq_n_u8('\r');
  const auto* const source = reinterpret_cast<const std::uint8_t*>(from);
  char* kept_end = to;
  std::size_t done = 0;
  // A piece's load, and its store at kept_end (no further on than the piece's start), reach
  // up to 15 bytes into the next lane: so a whole next lane must remain.
  for (; count - done >= 32; done += 16) {
    const std::uint8_t* const lane_start = source + done;
    const uint8x16_t lane = vld1q_u8(lane_start);
    // Four bits a byte, narrowed from the compare; one of them is enough to find the byte.
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vceqq_u8(lane, carriage_return)), 4);
    std::uint64_t returns = vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111;
    unsigned piece_start = 0;
    for (; returns != 0; returns &= returns - 1) {
      const auto piece_end = static_cast<unsigned>(__builtin_ctzll(returns)) / 4;
      vst1q_u8(reinterpret_cast<std::uint8_t*>(kept_end), vld1q_u8(lane_start + piece_start));
      kept_end += piece_end - piece_start;
      piece_start = piece_end + 1;
    }
    vst1q_u8(reinterpret_cast<std::uint8_t*>(kept_end), vld1q_u8(lane_start + piece_start));
    kept_end += 16 - piece_start;
  }
  const auto kept = static_cast<std::size_t>(kept_end - to);
  return kept +
         portable_kernels::copy_without_carriage_returns(from + done, count - done, kept_end);
}

struct neon_kernels {
  using block = neon_block;

  static std::uint64_t whitespace_mask(const char* window) {
    const uint8x16_t table = neon_detail::whitespace_by_nibble();
    return neon_detail::bits_of(neon_detail::each_quarter(
        neon_detail::load_window(window),
        [table](uint8x16_t bytes) { return neon_detail::whitespace_in(table, bytes); }));
  }
  // Both masks share the last pairwise add: its low half is the whitespace, its high the CRs.
  static std::uint64_t whitespace_and_returns(const char* window, std::uint64_t& returns) {
    const uint8x16x4_t bytes = neon_detail::load_window(window);
    const uint8x16_t table = neon_detail::whitespace_by_nibble();
    const uint8x16_t carriage_return = vdupq_n_u8('\r');
    const uint8x16x4_t whitespace = neon_detail::each_quarter(
        bytes, [table](uint8x16_t quarter) { return neon_detail::whitespace_in(table, quarter); });
    const uint8x16x4_t found_returns = neon_detail::each_quarter(
        bytes,
        [carriage_return](uint8x16_t quarter) { return vceqq_u8(quarter, carriage_return); });
    const uint8x16_t weights = neon_detail::bit_weights();
    const uint64x2_t both =
        vreinterpretq_u64_u8(vpaddq_u8(neon_detail::half_reduced(weights, whitespace),
                                       neon_detail::half_reduced(weights, found_returns)));
    returns = vgetq_lane_u64(both, 1);
    return vgetq_lane_u64(both, 0);
  }
  static std::uint64_t matching_bytes(const char* window, char byte) {
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(byte));
    return neon_detail::bits_of(
        neon_detail::each_quarter(neon_detail::load_window(window),
                                  [wanted](uint8x16_t bytes) { return vceqq_u8(bytes, wanted); }));
  }
  static unsigned lowest_bit(std::uint64_t bits) { return lowest_bit_of_nonzero(bits); }
  // A vector CNT on aarch64, not a library call.
  static unsigned count_bits(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
  }
  static std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
    return copy_without_carriage_returns_neon(from, count, to);
  }
};

}  // namespace wordfmt

#endif
