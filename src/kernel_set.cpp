#include "kernel_set.hpp"

#include <array>
#include <atomic>

#include "kernels/built_sets.hpp"

#if WORDFMT_AVX2_SET
#include <cpuid.h>
#endif

namespace wordfmt {

namespace {

#if WORDFMT_AVX2_SET
// Our own cpuid rather than __builtin_cpu_supports, which asks at every start from a
// constructor of the compiler's runtime. Built without AVX2, as it runs before the answer.
// Asked once a run, by best_kernel_set.
bool avx2_available() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_POPCNT) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  // The system must save the vector registers that AVX uses.
  unsigned saved_low, saved_high;
  __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
  if ((saved_low & 6) != 6) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX2) != 0 && (ebx & bit_BMI) != 0;
}
#endif

// The fastest first.
constexpr std::array SETS = {
#if WORDFMT_AVX2_SET
    kernel_set{"avx2", avx2_available, &avx2_word_path},
#endif
#if WORDFMT_SSE2_SET
    kernel_set{"sse2", nullptr, &sse2_word_path},
#endif
#if WORDFMT_NEON_SET
    kernel_set{"neon", nullptr, &neon_word_path},
#endif
    kernel_set{"portable", nullptr, &portable_word_path},
};

constexpr std::size_t BASELINE = [] {
  std::size_t index = 0;
  while (SETS[index].available != nullptr) ++index;
  return index;
}();
static_assert(SETS.back().available == nullptr, "the portable set runs everywhere");

}  // namespace

std::span<const kernel_set> kernel_sets() {
  return SETS;
}

const kernel_set& baseline_kernel_set() {
  return SETS[BASELINE];
}

// Threads that ask at once find the same answer: whichever stores it last changes nothing.
const kernel_set& best_kernel_set() {
  static constinit std::atomic<const kernel_set*> best{nullptr};
  const kernel_set* found = best.load(std::memory_order_relaxed);
  if (found != nullptr) return *found;
  found = &SETS[BASELINE];
  for (const kernel_set& set : SETS) {
    if (set.runs_here()) {
      found = &set;
      break;
    }
  }
  best.store(found, std::memory_order_relaxed);
  return *found;
}

}  // namespace wordfmt
