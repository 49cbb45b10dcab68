#pragma once
// The sets of vector kernels that the word path is built in, one translation unit each under
// kernels/, and the one table the run chooses from. Tests, fuzzers and benchmarks iterate the
// same table. A new set is a header of kernels, a unit that builds the path with them, and a row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wordfmt {

class scan_window;
class output_window;
class prepared_format;
class word_batch;

// The word path built with one set's kernels; each entry is compiled with that set's
// instruction set, so it may run only where the set is available.
struct word_path {
  // The reader's classification of its next chunk, and the writer's loop over a batch.
  void (*scan)(scan_window reader);
  void (*write_words)(output_window out, const prepared_format& format, word_batch words);
  // The kernels themselves, for the tests and fuzzers that check the sets agree.
  std::uint64_t (*whitespace_mask)(const char* window);
  std::uint64_t (*whitespace_and_returns)(const char* window, std::uint64_t& returns);
  std::uint64_t (*matching_bytes)(const char* window, char byte);
  unsigned (*lowest_bit)(std::uint64_t bits);
  unsigned (*count_bits)(std::uint64_t bits);
  std::size_t (*copy_without_carriage_returns)(const char* from, std::size_t count, char* to);
};

struct kernel_set {
  std::string_view name;
  // Asked of the processor at most once; null for a set that every processor the build runs
  // on has.
  bool (*available)();
  const word_path* path;

  bool runs_here() const { return available == nullptr || available(); }
};

// Every set this build has, the fastest first; the last is the portable one.
std::span<const kernel_set> kernel_sets();
// The fastest set that needs no question of the processor.
const kernel_set& baseline_kernel_set();
// The fastest set this processor runs.
const kernel_set& best_kernel_set();
// The set of that name, where this build has it and this processor runs it; else, saying
// nothing, the fastest.
const kernel_set& kernel_set_named(std::string_view name);
// The set WORDFMT_KERNELS names, for benchmarks and bug reports, asked once a process.
const kernel_set& chosen_kernel_set();
// Whether WORDFMT_KERNELS names any set: the name then holds from the first byte.
bool kernels_named();

// Below this much work the baseline serves: asking the processor takes tens of microseconds in
// a virtual machine, more than faster kernels save on a short input.
inline constexpr std::size_t WORK_WORTH_ASKING = std::size_t{32} << 10;

// The set for a reader or writer that has done `work` bytes: the one `chosen`, else the
// baseline until the work passes WORK_WORTH_ASKING, and from then on chosen_kernel_set(), kept
// in `chosen`; a set named by WORDFMT_KERNELS from the start.
inline const kernel_set& kernels_for(std::optional<kernel_set>& chosen, std::uint64_t work) {
  if (!chosen && (work >= WORK_WORTH_ASKING || kernels_named())) chosen = chosen_kernel_set();
  return chosen ? *chosen : baseline_kernel_set();
}

}  // namespace wordfmt
