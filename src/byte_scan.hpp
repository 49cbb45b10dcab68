#pragma once
// The classification kernels of the word reader, in sets that must agree: portable C++, SSE2
// (the x86-64 baseline) and AVX2 with BMI1 and POPCNT, which the reader chooses once per run
// where the processor has them. Each set classifies 64-byte windows into one bit a byte and
// takes bits apart; the CR-dropping copy, run at most once a block, has a portable and an
// SSE2 form.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel_set.hpp"

namespace wordfmt {

// The word reader classifies its bytes a window at a time, one bit a byte.
inline constexpr unsigned MASK_WINDOW = 64;

// The six whitespace bytes: blank, and tab through carriage return (9 to 13).
constexpr bool is_whitespace(unsigned char byte) {
  return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

struct portable_kernels {
  // Bit i is set when window[i] is whitespace; reads MASK_WINDOW bytes.
  static std::uint64_t whitespace_mask(const char* window) {
    std::uint64_t mask = 0;
    for (unsigned at = 0; at < MASK_WINDOW; ++at) {
      mask |= std::uint64_t{is_whitespace(static_cast<unsigned char>(window[at]))} << at;
    }
    return mask;
  }
  // Bit i is set when window[i] is `byte`; reads MASK_WINDOW bytes.
  static std::uint64_t byte_mask(const char* window, char byte) {
    std::uint64_t mask = 0;
    for (unsigned at = 0; at < MASK_WINDOW; ++at) mask |= std::uint64_t{window[at] == byte} << at;
    return mask;
  }
  // The whitespace mask, and the CRs' in `returns`, from one pass over the window.
  static std::uint64_t whitespace_and_returns(const char* window, std::uint64_t& returns) {
    returns = byte_mask(window, '\r');
    return whitespace_mask(window);
  }
  // The lowest set bit's place; any value for no bit at all. Without BMI1 in the x86-64
  // baseline, std::countr_zero would branch on zero.
  static unsigned lowest_bit(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)));
  }
  // Without POPCNT in the baseline, std::popcount is a library call.
  static constexpr unsigned count_bits(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<unsigned>((bits * 0x0101010101010101) >> 56);
  }
};

#if defined(__SSE2__)
struct sse2_kernels {
  static std::uint64_t whitespace_mask(const char* window) {
    std::uint64_t returns;
    return classify<false>(window, returns);
  }
  static std::uint64_t whitespace_and_returns(const char* window, std::uint64_t& returns) {
    return classify<true>(window, returns);
  }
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
  static std::uint64_t byte_mask(const char* window, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (unsigned lane = 0; lane < MASK_WINDOW / 16; ++lane) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + lane * 16));
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
      mask |= std::uint64_t{bits} << (lane * 16);
    }
    return mask;
  }
  static unsigned lowest_bit(std::uint64_t bits) { return portable_kernels::lowest_bit(bits); }
  static constexpr unsigned count_bits(std::uint64_t bits) {
    return portable_kernels::count_bits(bits);
  }
};
using baseline_kernels = sse2_kernels;
#else
using baseline_kernels = portable_kernels;
#endif

#if WORDFMT_HAS_AVX2_KERNELS
// Not inline-only: a caller without the same target may not inline them, and calls them. The
// reader's AVX2 scan has the target, so there they are inlined.
struct avx2_kernels {
  [[WORDFMT_AVX2]] static std::uint64_t whitespace_mask(const char* window) {
    std::uint64_t returns;
    return classify<false>(window, returns);
  }
  [[WORDFMT_AVX2]] static std::uint64_t whitespace_and_returns(const char* window,
                                                               std::uint64_t& returns) {
    return classify<true>(window, returns);
  }
  template <bool with_returns>
  [[WORDFMT_AVX2]] static std::uint64_t classify(const char* window, std::uint64_t& returns) {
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
  [[WORDFMT_AVX2]] static std::uint64_t byte_mask(const char* window, char byte) {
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
  [[WORDFMT_AVX2]] static unsigned lowest_bit(std::uint64_t bits) {
    return static_cast<unsigned>(_tzcnt_u64(bits));
  }
  [[WORDFMT_AVX2]] static unsigned count_bits(std::uint64_t bits) {
    return static_cast<unsigned>(_mm_popcnt_u64(bits));
  }
};
#endif

// Copies the bytes other than CR to `to`, which does not overlap `from`; returns how many.
inline std::size_t copy_without_carriage_returns_portable(const char* from, std::size_t count,
                                                          char* to) {
  char* kept_end = to;
  for (const char* at = from; at != from + count; ++at) {
    *kept_end = *at;
    kept_end += *at != '\r';
  }
  return static_cast<std::size_t>(kept_end - to);
}

#if defined(__SSE2__)
// The same sixteen bytes at a time. Every piece between CRs is stored as a whole lane, which
// may write up to 16 bytes past the bytes kept so far, but never past `to + count`.
inline std::size_t copy_without_carriage_returns_sse2(const char* from, std::size_t count,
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
  return kept + copy_without_carriage_returns_portable(from + done, count - done, kept_end);
}

inline std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
  return copy_without_carriage_returns_sse2(from, count, to);
}
#else
inline std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
  return copy_without_carriage_returns_portable(from, count, to);
}
#endif

}  // namespace wordfmt
