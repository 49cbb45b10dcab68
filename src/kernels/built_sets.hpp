#pragma once
// Which sets of kernels this build has, decided in one place from the compiler's target: the
// table and each set's unit read the same answer.

#include "kernel_set.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WORDFMT_SSE2_SET 1
#define WORDFMT_AVX2_SET 1
#else
#define WORDFMT_SSE2_SET 0
#define WORDFMT_AVX2_SET 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
#define WORDFMT_NEON_SET 1
#else
#define WORDFMT_NEON_SET 0
#endif

namespace wordfmt {

// Each made by its own unit, kernels/NAME.cpp, with the set's instruction set.
extern const word_path portable_word_path;
#if WORDFMT_SSE2_SET
extern const word_path sse2_word_path;
#endif
#if WORDFMT_AVX2_SET
extern const word_path avx2_word_path;
#endif
#if WORDFMT_NEON_SET
extern const word_path neon_word_path;
#endif

}  // namespace wordfmt
