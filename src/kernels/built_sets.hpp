#pragma once
// Which sets of kernels this build has, decided in one place, the build's list: the table and
// each set's unit read the same answer.

#include "kernel_set.hpp"

// WORDFMT_NAME_SET is 1 for each set this build has, from cmake/kernel_sets.cmake's list, which
// builds each set's unit with the set's instruction sets.
#if !defined(WORDFMT_PORTABLE_SET) || !defined(WORDFMT_SSE2_SET) || !defined(WORDFMT_AVX2_SET) || \
    !defined(WORDFMT_AVX512_SET) || !defined(WORDFMT_NEON_SET) ||                                 \
    !defined(WORDFMT_KERNEL_SET_NAMES)
#error "the build names the kernel sets it has: see cmake/kernel_sets.cmake"
#endif
#if (WORDFMT_SSE2_SET || WORDFMT_AVX2_SET || WORDFMT_AVX512_SET) && !defined(__x86_64__)
#error "the build gives x86-64's kernel sets to a compiler that targets another processor"
#endif
#if WORDFMT_NEON_SET && !defined(__ARM_NEON)
#error "the build gives the NEON kernel set to a compiler that targets no NEON"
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
#if WORDFMT_AVX512_SET
extern const word_path avx512_word_path;
#endif
#if WORDFMT_NEON_SET
extern const word_path neon_word_path;
#endif

}  // namespace wordfmt
