#pragma once
// The sets of vector code that the per-word path is built in, and which one this processor
// runs. Each unit keeps its kernels for every set; the choice is made once per reader and
// writer, and every set the processor has passes the same tests.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define WORDFMT_HAS_AVX2_KERNELS 1
// For the functions built for AVX2: only reached where avx2_available() said yes.
#define WORDFMT_AVX2 gnu::target("avx2,bmi,popcnt")
#else
#define WORDFMT_HAS_AVX2_KERNELS 0
#endif

#include <cstddef>
#include <optional>

namespace wordfmt {

enum class kernel_set {
  portable,  // plain C++
  baseline,  // SSE2 on x86-64, else the same as portable
  avx2,      // AVX2 with BMI1 and POPCNT
};

// Asked of the processor once, with cpuid; the compiler's __builtin_cpu_supports would ask at
// every start instead, from a constructor of its runtime.
inline bool avx2_available() {
#if WORDFMT_HAS_AVX2_KERNELS
  static const bool available = [] {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_POPCNT) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
    // The system must save the vector registers that AVX uses.
    unsigned saved_low, saved_high;
    __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    if ((saved_low & 6) != 6) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & bit_AVX2) != 0 && (ebx & bit_BMI) != 0;
  }();
  return available;
#else
  return false;
#endif
}

// Below this much work the baseline kernels serve: asking the processor takes tens of
// microseconds in a virtual machine, more than faster kernels save on a short input.
inline constexpr std::size_t WORK_WORTH_ASKING = std::size_t{32} << 10;

// The fastest set this processor runs.
inline kernel_set best_kernel_set() {
  return avx2_available() ? kernel_set::avx2 : kernel_set::baseline;
}

// The set to use when `wanted` is more than the build or the processor has.
inline kernel_set runnable(kernel_set wanted) {
  return wanted == kernel_set::avx2 && !avx2_available() ? kernel_set::baseline : wanted;
}

// The set for a reader or writer that has done `work` bytes: the one `chosen`, else the
// baseline until the work passes WORK_WORTH_ASKING, and from then on the fastest, kept in
// `chosen`.
inline kernel_set kernels_for(std::optional<kernel_set>& chosen, std::size_t work) {
  if (!chosen && work >= WORK_WORTH_ASKING) chosen = best_kernel_set();
  return chosen ? runnable(*chosen) : kernel_set::baseline;
}

}  // namespace wordfmt
