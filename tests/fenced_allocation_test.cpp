// Every block this binary's own code zeroes with calloc, as the tool holds the text the per-word
// path reads in whole blocks, ends against a page that cannot be read, so a read past its end
// faults at once where elsewhere it would pass unseen: the per-word path's whole-block copies may
// read past a piece only into the spare bytes its owner holds. The link sends this binary's
// calls of calloc and free here (--wrap); the C++ runtime's own allocations go past.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "format_plan.hpp"
#include "format_word.hpp"
#include "test_kit.hpp"

extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void __real_free(void* block);

namespace {

// Kept just before the block: the mapping that holds it, to unmap it whole.
struct fenced_mapping {
  void* start;
  std::size_t length;
};

constexpr std::size_t MALLOC_ALIGNMENT = alignof(std::max_align_t);
// Whole alignments before the block: on s390x the record may be larger than an alignment.
constexpr std::size_t RECORD_SPACE =
    (sizeof(fenced_mapping) + MALLOC_ALIGNMENT - 1) / MALLOC_ALIGNMENT * MALLOC_ALIGNMENT;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The fenced blocks, so that free tells them from the C library's: gtest's own, say.
constexpr std::size_t MOST_FENCED = 4096;
std::array<std::atomic<void*>, MOST_FENCED> fenced_blocks{};

bool forget_fenced(void* block) {
  for (std::atomic<void*>& slot : fenced_blocks) {
    void* expected = block;
    if (slot.compare_exchange_strong(expected, nullptr)) return true;
  }
  return false;
}

void remember_fenced(void* block) {
  for (std::atomic<void*>& slot : fenced_blocks) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, block)) return;
  }
  std::abort();  // more blocks alive at once than any test holds
}

// The block ends where the fence starts. An object of `size` bytes needs no stricter alignment
// than the largest power of two dividing `size`, so that, up to malloc's own, is all it gets: a
// 66-byte block ends at the fence too, not 14 bytes before it.
void* fenced_allocation(std::size_t size) {
  const std::size_t alignment =
      size == 0 ? MALLOC_ALIGNMENT : std::min(MALLOC_ALIGNMENT, size & -size);
  const std::size_t aligned = (size + alignment - 1) / alignment * alignment;
  const std::size_t readable =
      (aligned + RECORD_SPACE + page_size() - 1) / page_size() * page_size();
  const std::size_t length = readable + page_size();
  void* const start =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  char* const fence = static_cast<char*>(start) + readable;
  if (mprotect(fence, page_size(), PROT_NONE) != 0) {
    munmap(start, length);
    return nullptr;
  }
  char* const block = fence - aligned;
  const fenced_mapping mapping{start, length};
  std::memcpy(block - RECORD_SPACE, &mapping, sizeof mapping);
  remember_fenced(block);
  return block;  // zeros, as fresh anonymous pages are
}

void fenced_release(void* block) {
  fenced_mapping mapping;
  std::memcpy(&mapping, static_cast<char*>(block) - RECORD_SPACE, sizeof mapping);
  munmap(mapping.start, mapping.length);
}

}  // namespace

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return __real_calloc(count, size);
  return fenced_allocation(count * size);
}

extern "C" void __wrap_free(void* block) {
  if (block == nullptr) return;
  if (forget_fenced(block)) {
    fenced_release(block);
  } else {
    __real_free(block);
  }
}

namespace wordfmt {
namespace {

using namespace std::string_literals;

// Without the fence the tests below could not fail.
// Asked of the kernel, which refuses to copy from an unreadable page, rather than by faulting
// in a death test: under qemu-user a forked child that faults there never ends.
TEST(fenced_allocation, leaves_the_byte_after_a_held_block_unreadable) {
  char* const bytes = static_cast<char*>(hold_zeroed(MALLOC_ALIGNMENT, 1));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(write(ends[1], bytes, MALLOC_ALIGNMENT), static_cast<ssize_t>(MALLOC_ALIGNMENT));
  errno = 0;
  EXPECT_EQ(write(ends[1], bytes + MALLOC_ALIGNMENT, 1), -1);
  EXPECT_EQ(errno, EFAULT);
  close(ends[0]);
  close(ends[1]);
  release(bytes);
}

TEST(fenced_allocation, leaves_the_spare_bytes_of_padded_text_readable) {
  for (const std::size_t size : {0, 1, 15, 16, 17, 100}) {
    const padded_text padded(std::string(size, 't'));
    const padded_slice slice = padded.slice(0, size);
    EXPECT_EQ(std::string_view(slice.data() + size, SPARE_BYTES), std::string(SPARE_BYTES, '\0'))
        << size << " bytes of text";
  }
}

// The format's literals are the per-word path's only held pieces: each loop reads them in
// whole blocks, whatever their size.
TEST(fenced_allocation, leaves_every_loop_of_the_per_word_path_in_the_format_s_bytes) {
  struct fenced_case {
    std::string format;
    std::string output;
  };
  const std::string x16(16, 'x'), x32(32, 'x');
  for (const fenced_case& row : {
           fenced_case{"%s", "abcdef"},
           fenced_case{"<%s>", "<ab><cde><f>"},
           fenced_case{"%s|%s\n", "ab|ab\ncde|cde\nf|f\n"},
           fenced_case{"%.1s%-3s|", "aab |ccde|ff  |"},
           fenced_case{x16 + "%s", x16 + "ab" + x16 + "cde" + x16 + "f"},
           fenced_case{x32 + "%s" + x32, x32 + "ab" + x32 + x32 + "cde" + x32 + x32 + "f" + x32},
           fenced_case{"(%s%s%s%s%s)", "(ababababab)(cdecdecdecdecde)(fffff)"},
       }) {
    const prepared_format format(text_convention::lf, parse_format(row.format));
    for (const kernel_set kernels : testing::available_kernel_sets()) {
      EXPECT_EQ(testing::through_writer(format, "ab cde\nf", text_convention::lf, kernels),
                row.output)
          << testing::printable(row.format) << ", kernels " << kernels.name << ", loop "
          << describe(format.loop());
    }
  }
}

}  // namespace
}  // namespace wordfmt
