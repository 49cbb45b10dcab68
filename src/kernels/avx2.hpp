#pragma once
// AVX2 with BMI1 and POPCNT. Only the translation unit built with those instruction sets
// includes this, and its code runs only where the processor said it has them.

#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__POPCNT__)
#error "the AVX2 kernels are built with -mavx2 -mbmi -mpopcnt"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/sse2.hpp"

namespace wordfmt {

// A copy block in a 256-bit register, a type of its own for each set that uses one: the loops
// built on it are then each set's own instantiations, compiled for that set alone, and no link
// can keep one set's copy of a loop for another.
template <typename owner>
class ymm_block {
 public:
  static constexpr std::size_t SIZE = 32;

  ymm_block() = default;
  static ymm_block load(const char* from) {
    return ymm_block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  }
  static ymm_block blanks() { return ymm_block(_mm256_set1_epi8(' ')); }
  void store(char* to) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes_); }

 private:
  explicit ymm_block(__m256i bytes) : bytes_(bytes) {}
  __m256i bytes_;
};

struct avx2_kernels : masks_from_one_classification<avx2_kernels> {
  using block = ymm_block<avx2_kernels>;

  template <bool with_returns>
  static std::uint64_t classify(const char* window, std::uint64_t& returns) {
    const __m256i carriage_return = _mm256_set1_epi8('\r');
    returns = 0;
    // The whitespace byte each low nibble could belong to; a byte is whitespace when it looks
    // itself up. 0x80 matches no byte below 0x80, and bytes from 0x80 look up 0.
    const __m256i whitespace_by_nibble =
        _mm256_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', '\v',
                         '\f', '\r', -128, -128, ' ', -128, -128, -128, -128, -128, -128, -128,
                         -128, '\t', '\n', '\v', '\f', '\r', -128, -128);
    std::uint64_t mask = 0;
    for (unsigned lane = 0; lane < MASK_WINDOW / 32; ++lane) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + lane * 32));
      const __m256i looked_up = _mm256_shuffle_epi8(whitespace_by_nibble, bytes);
      const auto bits =
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(looked_up, bytes)));
      mask |= std::uint64_t{bits} << (lane * 32);
      if constexpr (with_returns) {
        const auto found = _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, carriage_return));
        returns |= std::uint64_t{static_cast<unsigned>(found)} << (lane * 32);
      }
    }
    return mask;
  }
  static std::uint64_t matching_bytes(const char* window, char byte) {
    const __m256i wanted = _mm256_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (unsigned lane = 0; lane < MASK_WINDOW / 32; ++lane) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + lane * 32));
      const auto bits =
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, wanted)));
      mask |= std::uint64_t{bits} << (lane * 32);
    }
    return mask;
  }
  // TZCNT is defined for no bit at all.
  static unsigned lowest_bit(std::uint64_t bits) { return static_cast<unsigned>(_tzcnt_u64(bits)); }
  static unsigned count_bits(std::uint64_t bits) {
    return static_cast<unsigned>(_mm_popcnt_u64(bits));
  }
  // Run at most once a block: the SSE2 copy serves, built here with the VEX encoding.
  static std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
    return copy_kept_lanes<avx2_kernels>(from, count, to);
  }
};

}  // namespace wordfmt
