#pragma once
// SSE2, the x86-64 baseline: every x86-64 processor runs these, so they need no question.

#if !defined(__SSE2__)
#error "the SSE2 kernels are built only where SSE2 is the baseline"
#endif

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/portable.hpp"

namespace wordfmt {

class sse2_block {
 public:
  static constexpr std::size_t SIZE = 32;

  sse2_block() = default;
  static sse2_block load(const char* from) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16))};
  }
  static sse2_block blanks() { return {_mm_set1_epi8(' '), _mm_set1_epi8(' ')}; }
  void store(char* to) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low_);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high_);
  }

 private:
  sse2_block(__m128i low, __m128i high) : low_(low), high_(high) {}
  __m128i low_;
  __m128i high_;
};

// The bytes other than CR copied sixteen at a time. Every piece between CRs is stored as a whole
// lane, which may write up to 16 bytes past the bytes kept so far, but never past `to + count`.
// A template over the set that calls it, as the AVX2 set does too: each unit builds a copy of
// its own, in its own instruction set, named for its set.
template <typename owner>
[[gnu::always_inline]] inline std::size_t copy_kept_lanes(const char* from, std::size_t count,
                                                          char* to) {
  const __m128i carriage_return = _mm_set1_epi8('\r');
  char* kept_end = to;
  std::size_t done = 0;
  // A piece's load reaches up to 15 bytes into the next lane.
  for (; count - done >= 32; done += 16) {
    const char* const lane_start = from + done;
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_start));
    auto returns = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lane, carriage_return)));
    unsigned piece_start = 0;
    for (; returns != 0; returns &= returns - 1) {
      const auto piece_end = static_cast<unsigned>(__builtin_ctz(returns));
      const __m128i piece =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_start + piece_start));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(kept_end), piece);
      kept_end += piece_end - piece_start;
      piece_start = piece_end + 1;
    }
    const __m128i rest =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_start + piece_start));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kept_end), rest);
    kept_end += 16 - piece_start;
  }
  const auto kept = static_cast<std::size_t>(kept_end - to);
  return kept + copy_kept_bytes<owner>(from + done, count - done, kept_end);
}

struct sse2_kernels : masks_from_one_classification<sse2_kernels> {
  using block = sse2_block;

  template <bool with_returns>
  static std::uint64_t classify(const char* window, std::uint64_t& returns) {
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    // Adding 128 - 9 moves tab..CR to the five lowest signed byte values, and nothing else.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(128 - '\t'));
    const __m128i control_limit = _mm_set1_epi8(-128 + ('\r' - '\t' + 1));
    std::uint64_t mask = 0;
    returns = 0;
    for (unsigned lane = 0; lane < MASK_WINDOW / 16; ++lane) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + lane * 16));
      const __m128i blanks = _mm_cmpeq_epi8(bytes, blank);
      const __m128i controls = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), control_limit);
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blanks, controls)));
      mask |= std::uint64_t{bits} << (lane * 16);
      if constexpr (with_returns) {
        const auto found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, carriage_return));
        returns |= std::uint64_t{static_cast<unsigned>(found)} << (lane * 16);
      }
    }
    return mask;
  }
  static std::uint64_t matching_bytes(const char* window, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (unsigned lane = 0; lane < MASK_WINDOW / 16; ++lane) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + lane * 16));
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
      mask |= std::uint64_t{bits} << (lane * 16);
    }
    return mask;
  }
  static unsigned lowest_bit(std::uint64_t bits) { return lowest_bit_of_nonzero(bits); }
  static constexpr unsigned count_bits(std::uint64_t bits) {
    return portable_kernels::count_bits(bits);
  }
  static std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
    return copy_kept_lanes<sse2_kernels>(from, count, to);
  }
};

}  // namespace wordfmt
