#pragma once
// The classification kernels of the word reader: whitespace and single-byte masks of 64-byte
// windows and the CR-dropping copy, each in SSE2 and in a portable scalar form that must agree.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wordfmt {

// The word reader classifies its bytes a window at a time, one bit a byte.
inline constexpr unsigned MASK_WINDOW = 64;

// The six whitespace bytes: blank, and tab through carriage return (9 to 13).
constexpr bool is_whitespace(unsigned char byte) {
  return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// Without BMI1 and POPCNT in the x86-64 baseline, std::countr_zero branches on zero and
// std::popcount is a library call; these two are neither.

// The lowest set bit's place; 63 for no bit at all.
inline unsigned lowest_bit(std::uint64_t bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)));
}

constexpr unsigned count_bits(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<unsigned>((bits * 0x0101010101010101) >> 56);
}

// Bit i is set when window[i] is whitespace; reads MASK_WINDOW bytes.
inline std::uint64_t whitespace_mask_scalar(const char* window) {
  std::uint64_t mask = 0;
  for (unsigned at = 0; at < MASK_WINDOW; ++at) {
    mask |= std::uint64_t{is_whitespace(static_cast<unsigned char>(window[at]))} << at;
  }
  return mask;
}

// Bit i is set when window[i] is `byte`; reads MASK_WINDOW bytes.
inline std::uint64_t byte_mask_scalar(const char* window, char byte) {
  std::uint64_t mask = 0;
  for (unsigned at = 0; at < MASK_WINDOW; ++at) mask |= std::uint64_t{window[at] == byte} << at;
  return mask;
}

// Copies the bytes other than CR to `to`, which does not overlap `from`; returns how many.
inline std::size_t copy_without_carriage_returns_scalar(const char* from, std::size_t count,
                                                        char* to) {
  char* kept_end = to;
  for (const char* at = from; at != from + count; ++at) {
    *kept_end = *at;
    kept_end += *at != '\r';
  }
  return static_cast<std::size_t>(kept_end - to);
}

#if defined(__SSE2__)
inline constexpr bool HAS_SIMD_BYTE_SCAN = true;

inline std::uint64_t byte_mask_simd(const char* window, char byte) {
  const __m128i wanted = _mm_set1_epi8(byte);
  std::uint64_t mask = 0;
  for (unsigned lane = 0; lane < MASK_WINDOW / 16; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + lane * 16));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    mask |= std::uint64_t{bits} << (lane * 16);
  }
  return mask;
}

inline std::uint64_t whitespace_mask_simd(const char* window) {
  const __m128i blank = _mm_set1_epi8(' ');
  // Adding 128 - 9 moves tab..CR to the five lowest signed byte values, and nothing else there.
  const __m128i shift = _mm_set1_epi8(128 - '\t');
  const __m128i control_limit = _mm_set1_epi8(-128 + ('\r' - '\t' + 1));
  std::uint64_t mask = 0;
  for (unsigned lane = 0; lane < MASK_WINDOW / 16; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + lane * 16));
    const __m128i blanks = _mm_cmpeq_epi8(bytes, blank);
    const __m128i controls = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), control_limit);
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blanks, controls)));
    mask |= std::uint64_t{bits} << (lane * 16);
  }
  return mask;
}

// The same sixteen bytes at a time. Every piece between CRs is stored as a whole lane, which
// may write up to 16 bytes past the bytes kept so far, but never past `to + count`.
inline std::size_t copy_without_carriage_returns_simd(const char* from, std::size_t count,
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
  return kept + copy_without_carriage_returns_scalar(from + done, count - done, kept_end);
}

inline std::uint64_t whitespace_mask(const char* window) {
  return whitespace_mask_simd(window);
}
inline std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
  return copy_without_carriage_returns_simd(from, count, to);
}
inline std::uint64_t byte_mask(const char* window, char byte) {
  return byte_mask_simd(window, byte);
}
#else
inline constexpr bool HAS_SIMD_BYTE_SCAN = false;

inline std::uint64_t byte_mask(const char* window, char byte) {
  return byte_mask_scalar(window, byte);
}

inline std::uint64_t whitespace_mask(const char* window) {
  return whitespace_mask_scalar(window);
}
inline std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
  return copy_without_carriage_returns_scalar(from, count, to);
}
#endif

}  // namespace wordfmt
