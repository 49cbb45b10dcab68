/*
 * Holds each kernel set, and both variants of the carriage-return copy, to plain byte-at-a-time
 * answers worked out here. The typed tests run once per kernel set compiled into the build,
 * feeding it fixed and seeded random windows or bit patterns. The copy test runs outside that
 * suite, over inputs of its own. Since generators are seeded with constants inside the functions
 * that use them, each test sees the same data on every run and in any order.
 */
#include "byte_scan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <type_traits>
#include <vector>

#include "test_kit.hpp"

namespace wordfmt {
namespace {

// A small deterministic generator, so a failing case can be reproduced.
struct random_bytes {
  std::uint64_t state;
  std::uint64_t next() {
    // The product wraps modulo 2^64 by design. The low bits of such a generator repeat after short
    // periods, so the shift drops 33 and leaves 31 for the callers' small remainders.
    state = state * 6364136223846793005 + 1442695040888963407;
    return state >> 33;
  }
};

std::uint64_t expected_mask(const std::string& window) {
  std::uint64_t mask = 0;
  for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
    const char byte = window[at];
    const bool blank =
        byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
    // Bit n stands for byte n: "a b" at the start sets bit 1. The flag is widened first because
    // shifting an int by 32 or more is undefined.
    mask |= std::uint64_t{blank} << at;
  }
  return mask;
}

std::vector<std::string> mask_windows() {
  std::vector<std::string> windows;
  // Every byte value in every lane position, the neighbours of the whitespace bytes included.
  for (unsigned first = 0; first < 256; first += 64) {
    std::string window;
    // Value v lands in window v / 64 at position v % 64, so a tab, 9, is bit 9 of the first
    // window.
    for (unsigned byte = first; byte < first + 64; ++byte) window += static_cast<char>(byte);
    windows.push_back(window);
  }
  // 0x08 and 0x0e flank the tab-to-CR range, 0x1f and '!' flank the space, and 0x89, 0x8d and 0xa0
  // are tab, CR and space with the top bit set.
  for (const char byte : {'\x08', '\x0e', '\x1f', '!', '\x89', '\x8d', '\xa0', '\0', ' '}) {
    windows.push_back(std::string(MASK_WINDOW, byte));
  }
  random_bytes random{7};
  const std::string alphabet = " \t\n\v\f\rax\x88\x8a\x0c\x1a";
  for (int count = 0; count < 50; ++count) {
    std::string window;
    for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
      window += alphabet[random.next() % alphabet.size()];
    }
    windows.push_back(window);
  }
  return windows;
}

// Every kernel set this build has; a set the processor lacks is skipped, not dropped.
template <typename kernels>
class kernel_set : public ::testing::Test {
 protected:
  void SetUp() override {
#if WORDFMT_HAS_AVX2_KERNELS
    // Skipping in SetUp keeps the test body, and so any AVX2 instruction in it, from running.
    if (std::is_same_v<kernels, avx2_kernels> && !avx2_available()) {
      GTEST_SKIP() << "this processor lacks AVX2, BMI1 or POPCNT";
    }
#endif
  }
};

using kernel_sets = ::testing::Types<portable_kernels
#if defined(__SSE2__)
                                     ,
                                     sse2_kernels
#endif
#if WORDFMT_HAS_AVX2_KERNELS
                                     ,
                                     avx2_kernels
#endif
                                     >;
TYPED_TEST_SUITE(kernel_set, kernel_sets);

TYPED_TEST(kernel_set, marks_the_six_whitespace_bytes) {
  for (const std::string& window : mask_windows()) {
    EXPECT_EQ(TypeParam::whitespace_mask(window.data()), expected_mask(window))
        << testing::printable(window);
  }
}

TYPED_TEST(kernel_set, marks_every_place_of_a_byte) {
  for (const std::string& window : mask_windows()) {
    for (const char byte : {'\r', '\n', '\0', '\xff', 'a'}) {
      std::uint64_t expected = 0;
      for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
        if (window[at] == byte) expected |= std::uint64_t{1} << at;
      }
      EXPECT_EQ(TypeParam::byte_mask(window.data(), byte), expected) << testing::printable(window);
    }
  }
}

TYPED_TEST(kernel_set, counts_bits_and_finds_the_lowest) {
  random_bytes random{9};
  std::vector<std::uint64_t> patterns = {1, 2, 0x8000000000000000, ~0ull, 0x00ff00ff00ff00f0};
  // Each random pattern has at most 62 bits (31 shifted by 31, then 31 more), so bits 62 and 63
  // are reached only by the fixed patterns.
  for (int count = 0; count < 100; ++count) patterns.push_back(random.next() << 31 ^ random.next());
  for (const std::uint64_t bits : patterns) {
    unsigned expected_count = 0;
    for (unsigned at = 0; at < 64; ++at) expected_count += (bits >> at) & 1;
    EXPECT_EQ(TypeParam::count_bits(bits), expected_count) << bits;
    EXPECT_EQ(TypeParam::lowest_bit(bits), static_cast<unsigned>(std::countr_zero(bits))) << bits;
  }
}

std::vector<std::string> carriage_return_inputs() {
  std::vector<std::string> inputs = {"", "\r", "a", "\r\r\r", std::string(100, '\r')};
  // A CR at every place around the 16-byte lanes and the 32-byte tail.
  for (std::size_t length : {15, 16, 17, 31, 32, 33, 48, 64, 100}) {
    for (std::size_t place = 0; place < length; ++place) {
      std::string input(length, 'x');
      input[place] = '\r';
      inputs.push_back(input);
    }
  }
  random_bytes random{11};
  for (int count = 0; count < 30; ++count) {
    std::string input;
    const std::size_t length = random.next() % 300;
    // Indices 0 and 4 are both CR, making it two picks in five, so runs of CRs are common.
    for (std::size_t at = 0; at < length; ++at) input += "\r\nab\r"[random.next() % 5];
    inputs.push_back(input);
  }
  return inputs;
}

TEST(copy_without_carriage_returns, keeps_every_other_byte_in_order_in_both_variants) {
  for (const std::string& input : carriage_return_inputs()) {
    std::string expected = input;
    std::erase(expected, '\r');
    // With no CR to drop, the output is as long as the input. No input contains '?', so a byte
    // counted but not written shows up as a mismatch.
    std::string scalar(input.size(), '?');
    scalar.resize(
        copy_without_carriage_returns_portable(input.data(), input.size(), scalar.data()));
    EXPECT_EQ(scalar, expected) << testing::printable(input);
#if defined(__SSE2__)
    std::string simd(input.size(), '?');
    simd.resize(copy_without_carriage_returns_sse2(input.data(), input.size(), simd.data()));
    EXPECT_EQ(simd, expected) << testing::printable(input);
#endif
  }
}

}  // namespace
}  // namespace wordfmt
