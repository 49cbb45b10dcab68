#pragma once
// The sets of vector code that the per-word path is built in, and which one this processor
// runs. Each unit keeps its kernels for every set; the choice is made once per reader and
// writer, and every set the processor has passes the same tests.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define WORDFMT_HAS_AVX2_KERNELS 1
// For the functions built for AVX2: only reached where avx2_available() said yes.
#define WORDFMT_AVX2 gnu::target("avx2,bmi,popcnt")
#else
#define WORDFMT_HAS_AVX2_KERNELS 0
#endif

namespace wordfmt {

enum class kernel_set {
  portable,  // plain C++
  baseline,  // SSE2 on x86-64, else the same as portable
  avx2,      // AVX2 with BMI1 and POPCNT
};

inline bool avx2_available() {
#if WORDFMT_HAS_AVX2_KERNELS
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// The fastest set this processor runs.
inline kernel_set best_kernel_set() {
  return avx2_available() ? kernel_set::avx2 : kernel_set::baseline;
}

// The set to use when `wanted` is more than the build or the processor has.
inline kernel_set runnable(kernel_set wanted) {
  return wanted == kernel_set::avx2 && !avx2_available() ? kernel_set::baseline : wanted;
}

}  // namespace wordfmt
