#include "kernel_set.hpp"

#include <array>
#include <atomic>
#include <cstdlib>

#include "kernels/built_sets.hpp"

#if WORDFMT_AVX2_SET || WORDFMT_AVX512_SET
#include <cpuid.h>
#endif

namespace wordfmt {

namespace {

#if WORDFMT_AVX2_SET
// Our own cpuid rather than __builtin_cpu_supports, which asks at every start from a
// constructor of the compiler's runtime. Built without AVX2, as it runs before the answer.
// Asked once a run, by best_kernel_set.

// The registers the system saves on a switch (XCR0), or none where it saves no extended state.
unsigned saved_registers() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return 0;
  unsigned saved_low, saved_high;
  __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
  return saved_low;
}

// The extended features of cpuid's leaf 7, in ebx and ecx; none where the leaf is missing.
struct extended_features {
  unsigned ebx = 0;
  unsigned ecx = 0;
};
extended_features leaf_seven() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return {};
  return {ebx, ecx};
}

bool avx2_available() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_POPCNT) == 0 || (ecx & bit_AVX) == 0) return false;
  // The system must save the vector registers that AVX uses: SSE and AVX state.
  constexpr unsigned AVX_STATE = 0x6;
  if ((saved_registers() & AVX_STATE) != AVX_STATE) return false;
  const extended_features features = leaf_seven();
  return (features.ebx & bit_AVX2) != 0 && (features.ebx & bit_BMI) != 0;
}
#endif

#if WORDFMT_AVX512_SET
bool avx512_available() {
  if (!avx2_available()) return false;
  // And the opmask registers and all 512 bits of the 32 vector registers.
  constexpr unsigned AVX512_STATE = 0xe6;
  if ((saved_registers() & AVX512_STATE) != AVX512_STATE) return false;
  const extended_features features = leaf_seven();
  constexpr unsigned NEEDED_EBX = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI2;
  return (features.ebx & NEEDED_EBX) == NEEDED_EBX && (features.ecx & bit_AVX512VBMI2) != 0;
}
#endif

// The fastest first.
constexpr std::array SETS = {
#if WORDFMT_AVX512_SET
    kernel_set{"avx512", avx512_available, &avx512_word_path},
#endif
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

// The table's rows are the build's list, in its order: a set the build compiles but the table
// leaves out, or the other way round, does not compile.
constexpr bool rows_are_the_builds_list() {
  std::string_view list = WORDFMT_KERNEL_SET_NAMES;
  for (const kernel_set& set : SETS) {
    if (!list.starts_with(set.name)) return false;
    list.remove_prefix(set.name.size());
    if (!list.empty() && list.front() != ',') return false;
    if (!list.empty()) list.remove_prefix(1);
  }
  return list.empty();
}
static_assert(rows_are_the_builds_list(), "the table's rows are cmake/kernel_sets.cmake's sets");

}  // namespace

bool kernels_named() {
  const char* const name = std::getenv("WORDFMT_KERNELS");
  return name != nullptr && *name != '\0';
}

std::span<const kernel_set> kernel_sets() {
  return SETS;
}

const kernel_set& baseline_kernel_set() {
  return SETS[BASELINE];
}

const kernel_set& kernel_set_named(std::string_view name) {
  for (const kernel_set& set : SETS) {
    if (set.name == name && set.runs_here()) return set;
  }
  return best_kernel_set();
}

// Threads that ask at once find the same answer: whichever stores it last changes nothing.
const kernel_set& chosen_kernel_set() {
  static constinit std::atomic<const kernel_set*> chosen{nullptr};
  const kernel_set* found = chosen.load(std::memory_order_relaxed);
  if (found != nullptr) return *found;
  const char* const name = std::getenv("WORDFMT_KERNELS");
  found = &kernel_set_named(name != nullptr ? name : "");
  chosen.store(found, std::memory_order_relaxed);
  return *found;
}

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
