#include "word_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "byte_scan.hpp"

namespace wordfmt {

static_assert(READER_STORAGE - WORD_CAPACITY - READ_BLOCK >= MASK_WINDOW + 1,
              "a window that starts in the data, and the byte after it, end in the storage");

long file_source::read_some(char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, into, capacity);
    if (count >= 0 || errno != EINTR) return static_cast<long>(count);
  }
}

word_reader::word_reader(byte_source& source, text_convention convention, storage bytes,
                         std::optional<kernel_set> kernels)
    : source_(source), convention_(convention), kernels_(kernels), storage_(bytes) {}

read_result word_reader::next_batch(word_batch& batch) {
  char* const data = storage_.data();
  for (;;) {
    const std::size_t whole = (edge_count_ - next_edge_) & ~std::size_t{1};
    if (whole > 0) {
      // Only the first word can be long: it may have started in an earlier scan.
      if (edges_[next_edge_ + 1] - edges_[next_edge_] > WORD_CAPACITY) {
        return read_result::word_too_long;
      }
      batch = word_batch(data, std::span(edges_).subspan(next_edge_, whole));
      next_edge_ += whole;
      return read_result::words;
    }
    // Keep an unfinished word's start as the first edge of the next scan.
    const bool in_word = edge_count_ - next_edge_ == 1;
    if (in_word) edges_[0] = edges_[next_edge_];
    next_edge_ = 0;
    edge_count_ = in_word ? 1 : 0;
    if (scanned_ < end_) {
      scan();
      continue;
    }
    if (!in_word) {
      end_ = scanned_ = 0;
      after_whitespace_ = true;
      if (!refill()) return error_ != 0 ? read_result::read_error : read_result::end_of_data;
      continue;
    }
    const std::size_t begin = edges_[0];
    if (end_ - begin > WORD_CAPACITY) return read_result::word_too_long;
    // The word may go on in the next block. It keeps its place while that block fits in the
    // first two, and only then moves to the front, at most once a block: a word delivered a
    // byte at a time is never moved onto itself, and little storage is touched.
    if (end_ + READ_BLOCK > 2 * READ_BLOCK && begin > 0) {
      std::memmove(data, data + begin, end_ - begin);
      bytes_moved_ += end_ - begin;
      end_ = scanned_ = end_ - begin;
      edges_[0] = 0;
    }
    if (!refill()) {
      // A word cut short by a failed read is not handed out as if it were whole.
      if (error_ != 0) return read_result::read_error;
      edges_[1] = static_cast<std::uint32_t>(end_);
      edge_count_ = 2;
    }
  }
}

namespace {

// Appends the places of the edge bits, plus `base`, eight at a time whatever their number: a
// loop per edge would mispredict at its end. Writes up to eight places past the last.
template <typename kernels>
[[gnu::always_inline]] inline std::uint32_t* append_edges(std::uint32_t* out, std::uint32_t base,
                                                          std::uint64_t edges) {
  std::uint32_t* const end = out + kernels::count_bits(edges);
  do {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      out[lane] = base + kernels::lowest_bit(edges);
      edges &= edges - 1;
    }
    out += 8;
  } while (out < end);
  return end;
}

// Called only where a CR may be followed by a word byte, which in CR LF lines is rare.
// Whether dropping the CRs among the first `length` bytes of the window could join bytes into
// one word: whether one of them is followed by a word byte, or by a byte not read yet, among
// the `readable` bytes that start there. A CR followed by whitespace splits words just as that
// whitespace does, whether it is dropped or kept.
inline bool returns_may_join(const char* window, std::uint64_t whitespace, std::uint64_t returns,
                             std::size_t length, std::size_t readable) {
  std::uint64_t whitespace_follows = whitespace >> 1;
  const auto first = [](std::size_t count) {
    return count < MASK_WINDOW ? (std::uint64_t{1} << count) - 1 : ~std::uint64_t{0};
  };
  returns &= first(length);
  // A CR in the next window is whitespace only if that window's scan, too late for this one's
  // edges, would keep it: treat it as a byte that may join.
  const char next = window[MASK_WINDOW];
  if (readable > MASK_WINDOW && next != '\r') {
    whitespace_follows |= std::uint64_t{is_whitespace(static_cast<unsigned char>(next))}
                          << (MASK_WINDOW - 1);
  }
  return (returns & ~(whitespace_follows & first(readable - 1))) != 0;
}

}  // namespace

template <text_convention convention, typename kernels>
[[gnu::always_inline]] inline void word_reader::scan_chunk() {
  const char* const data = storage_.data();
  std::size_t scan_end = std::min(end_, scanned_ + SCAN_CHUNK);
  std::uint32_t* out = edges_.data() + edge_count_;
  std::uint64_t after_whitespace = after_whitespace_;
  std::size_t position = scanned_;
  // The inner loop makes no call, so its constants stay in registers; it leaves early only
  // when the CRs of the block must go first.
  for (;;) {
    const std::size_t data_end = end_;
    const bool check_returns = convention == text_convention::crlf && !returns_dropped_;
    while (position < scan_end) {
      // The last window may reach past the data, never past the storage.
      const char* const window = data + position;
      const std::size_t length = std::min<std::size_t>(MASK_WINDOW, scan_end - position);
      std::uint64_t whitespace;
      if (check_returns) {
        std::uint64_t returns;
        whitespace = kernels::whitespace_and_returns(window, returns);
        // Bytes past those read count as word bytes; the last place's follower is unknown here.
        std::uint64_t whitespace_follows = whitespace >> 1;
        if (position + MASK_WINDOW >= data_end) {
          whitespace_follows &= (std::uint64_t{1} << (data_end - position - 1)) - 1;
        }
        if ((returns & ~whitespace_follows) != 0 &&
            returns_may_join(window, whitespace, returns, length, data_end - position)) {
          break;
        }
      } else {
        whitespace = kernels::whitespace_mask(window);
      }
      std::uint64_t edges = whitespace ^ ((whitespace << 1) | after_whitespace);
      after_whitespace = whitespace >> (MASK_WINDOW - 1);
      if (length < MASK_WINDOW) {
        edges &= (std::uint64_t{1} << length) - 1;
        after_whitespace = (whitespace >> (length - 1)) & 1;
      }
      // Long words leave most windows without an edge.
      if (edges != 0) out = append_edges<kernels>(out, static_cast<std::uint32_t>(position), edges);
      position += length;
    }
    if (position >= scan_end) break;
    drop_carriage_returns_from(position);
    scan_end = std::min(end_, scan_end);
  }
  scanned_ = position;
  after_whitespace_ = after_whitespace != 0;
  edge_count_ = static_cast<std::size_t>(out - edges_.data());
}

void word_reader::scan() {
  const bool lf = convention_ == text_convention::lf;
  switch (kernels_for(kernels_, end_)) {
    case kernel_set::portable:
      return lf ? scan_chunk<text_convention::lf, portable_kernels>()
                : scan_chunk<text_convention::crlf, portable_kernels>();
    case kernel_set::baseline:
      return lf ? scan_chunk<text_convention::lf, baseline_kernels>()
                : scan_chunk<text_convention::crlf, baseline_kernels>();
    case kernel_set::avx2:
      return scan_with_avx2();
  }
}

#if WORDFMT_HAS_AVX2_KERNELS
// The scan inlined here is compiled for AVX2, and only runs where the processor has it.
[[WORDFMT_AVX2]] void word_reader::scan_with_avx2() {
  return convention_ == text_convention::lf ? scan_chunk<text_convention::lf, avx2_kernels>()
                                            : scan_chunk<text_convention::crlf, avx2_kernels>();
}
#else
// kernels_for gives no AVX2 where the build has none; the baseline, should it ever be asked.
void word_reader::scan_with_avx2() {
  return convention_ == text_convention::lf ? scan_chunk<text_convention::lf, baseline_kernels>()
                                            : scan_chunk<text_convention::crlf, baseline_kernels>();
}
#endif

// Only the last block read is left to scan, so this happens once a block at most.
void word_reader::drop_carriage_returns_from(std::size_t start) {
  const std::size_t count = end_ - start;
  assert(count <= READ_BLOCK);
  // The copy back needs a source it cannot overlap: the last block of the storage.
  char* const spare = storage_.data() + READER_STORAGE - READ_BLOCK;
  std::memcpy(spare, storage_.data() + start, count);
  end_ = start + copy_without_carriage_returns(spare, count, storage_.data() + start);
  returns_dropped_ = true;
}

bool word_reader::refill() {
  while (!source_ended_) {
    const std::size_t added = read_block();
    if (added > 0) {
      end_ += added;
      returns_dropped_ = false;
      return true;
    }
  }
  return false;
}

std::size_t word_reader::read_block() {
  char* const into = storage_.data() + end_;
  const long count = source_.read_some(into, READ_BLOCK);
  if (count <= 0) {
    source_ended_ = true;
    if (count < 0) error_ = errno;
    return 0;
  }
  std::size_t length = static_cast<std::size_t>(count);
  if (convention_ == text_convention::crlf) {
    if (const void* mark = std::memchr(into, END_OF_FILE_MARK, length)) {
      length = static_cast<std::size_t>(static_cast<const char*>(mark) - into);
      source_ended_ = true;  // nothing after the mark is read
    }
  }
  return length;
}

}  // namespace wordfmt
