#pragma once
// AVX-512: AVX512F, BW and VL for 64-byte classification and masked copies, VBMI2 for packing a
// window's edge places with one vpcompressb, and BMI1, BMI2 and POPCNT. Only the translation unit
// built with those instruction sets includes this, and its code runs only where the processor
// said it has them and the system saves their registers.

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || \
    !defined(__AVX512VBMI2__) || !defined(__BMI__) || !defined(__BMI2__) || !defined(__POPCNT__)
#error \
    "the AVX-512 kernels are built with -mavx512f -mavx512bw -mavx512vl -mavx512vbmi2 -mbmi -mbmi2 -mpopcnt"
#endif

// GCC 12 takes the intrinsics' own undefined vectors for uninitialised values (its bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "kernels/avx2.hpp"

namespace wordfmt {

struct avx512_kernels {
  // Copies keep the path's 32-byte unit: a word is rarely longer, and a wider store would
  // only cross more cache lines. Past two blocks, a word is long, and goes a register at a time.
  using block = ymm_block<avx512_kernels>;
  class wide_block {
   public:
    static constexpr std::size_t SIZE = 64;
    static wide_block load(const char* from) { return wide_block(_mm512_loadu_si512(from)); }
    void store(char* to) const { _mm512_storeu_si512(to, bytes_); }

   private:
    explicit wide_block(__m512i bytes) : bytes_(bytes) {}
    __m512i bytes_;
  };

  static std::uint64_t whitespace_mask(const char* window) {
    const __m512i bytes = _mm512_loadu_si512(window);
    return whitespace_of(bytes);
  }
  static std::uint64_t whitespace_and_returns(const char* window, std::uint64_t& returns) {
    const __m512i bytes = _mm512_loadu_si512(window);
    returns = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
    return whitespace_of(bytes);
  }
  static std::uint64_t matching_bytes(const char* window, char byte) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(window), _mm512_set1_epi8(byte));
  }
  static unsigned lowest_bit(std::uint64_t bits) { return static_cast<unsigned>(_tzcnt_u64(bits)); }
  static unsigned count_bits(std::uint64_t bits) {
    return static_cast<unsigned>(_mm_popcnt_u64(bits));
  }

  // The places of every edge at once, plus `base`: the window's byte indices packed by the edge
  // mask, then widened sixteen at a time. Writes up to 63 places past the last.
  static constexpr std::size_t PLACES_WRITTEN_PAST = 63;
  static std::uint32_t* append_edges(std::uint32_t* out, std::uint32_t base, std::uint64_t edges) {
    const __m512i places = _mm512_maskz_compress_epi8(edges, byte_indices());
    const __m512i offset = _mm512_set1_epi32(static_cast<int>(base));
    const unsigned count = count_bits(edges);
    store_places(out, _mm512_castsi512_si128(places), offset);
    store_places(out + 16, _mm512_extracti32x4_epi32(places, 1), offset);
    // Short words put more than 32 edges in a window; most words, fewer.
    if (count > 32) {
      store_places(out + 32, _mm512_extracti32x4_epi32(places, 2), offset);
      store_places(out + 48, _mm512_extracti32x4_epi32(places, 3), offset);
    }
    return out + count;
  }

  // 64 bytes at a time: the kept bytes packed with vpcompressb, stored under a mask, so nothing
  // is written past the bytes kept.
  static std::size_t copy_without_carriage_returns(const char* from, std::size_t count, char* to) {
    const __m512i carriage_return = _mm512_set1_epi8('\r');
    std::size_t kept = 0;
    for (std::size_t done = 0; done < count; done += 64) {
      const __mmask64 read = _bzhi_u64(
          ~std::uint64_t{0}, static_cast<unsigned>(count - done < 64 ? count - done : 64));
      const __m512i bytes = _mm512_maskz_loadu_epi8(read, from + done);
      const __mmask64 keep = _mm512_mask_cmpneq_epi8_mask(read, bytes, carriage_return);
      const unsigned kept_here = count_bits(keep);
      _mm512_mask_storeu_epi8(to + kept, _bzhi_u64(~std::uint64_t{0}, kept_here),
                              _mm512_maskz_compress_epi8(keep, bytes));
      kept += kept_here;
    }
    return kept;
  }

 private:
  // The whitespace byte each low nibble could belong to, in each 16-byte lane; a byte is
  // whitespace when it looks itself up. 0x80 matches no byte below 0x80, and bytes from 0x80
  // look up 0.
  static std::uint64_t whitespace_of(__m512i bytes) {
    const __m512i whitespace_by_nibble =
        _mm512_broadcast_i32x4(_mm_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128,
                                             '\t', '\n', '\v', '\f', '\r', -128, -128));
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(whitespace_by_nibble, bytes), bytes);
  }
  static __m512i byte_indices() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                           45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                           27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                           9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  }
  static void store_places(std::uint32_t* to, __m128i places, __m512i offset) {
    _mm512_storeu_si512(to, _mm512_add_epi32(_mm512_cvtepu8_epi32(places), offset));
  }
};

}  // namespace wordfmt
