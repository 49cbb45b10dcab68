#include "word_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_scan.hpp"
#include "kernel_set.hpp"
#include "platform.hpp"

namespace wordfmt {

static_assert(READER_STORAGE - READ_ALIGNMENT - WORD_CAPACITY - READ_BLOCK >= MASK_WINDOW + 1,
              "a window that starts in the data, and the byte after it, end in the storage");

long file_source::read_some(char* into, std::size_t capacity) {
  bool hung_up = false;
  for (;;) {
    const long count =
        retry_interrupted([&] { return static_cast<long>(::read(descriptor_, into, capacity)); });
    if (count >= 0) return count;
    // A descriptor handed over non-blocking has no bytes yet, not none to come.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
        wait_to_call_again(descriptor_, direction::input, hung_up)) {
      continue;
    }
    return -1;
  }
}

word_reader::word_reader(byte_source& source, text_convention convention, storage bytes,
                         std::optional<kernel_set> kernels)
    : source_(source), convention_(convention), kernels_(kernels), storage_(bytes) {
  end_ = scanned_ = aligned_start(0);
}

read_result word_reader::next_batch(word_batch& batch) {
  ++calls_;  // every batch handed out before is stale from here on
  char* const data = storage_.data();
  for (;;) {
    const std::size_t whole = (edge_count_ - next_edge_) & ~std::size_t{1};
    if (whole > 0) {
      // Only the first word can be long: it may have started in an earlier scan.
      if (edges_[next_edge_ + 1] - edges_[next_edge_] > WORD_CAPACITY) {
        return read_result::word_too_long;
      }
      batch = word_batch(data, std::span(edges_).subspan(next_edge_, whole), &calls_);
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
      end_ = scanned_ = aligned_start(0);
      after_whitespace_ = true;
      if (!refill()) return error_ != 0 ? read_result::read_error : read_result::end_of_data;
      continue;
    }
    const std::size_t begin = edges_[0];
    if (end_ - begin > WORD_CAPACITY) return read_result::word_too_long;
    // The word may go on in the next block. It keeps its place while that block fits in the
    // first two, and only then moves to the front, at most once a block: a word delivered a
    // byte at a time is never moved again once it starts in the first aligned line, and
    // little storage is touched.
    if (end_ + READ_BLOCK > 2 * READ_BLOCK && begin >= READ_ALIGNMENT) {
      const std::size_t length = end_ - begin;
      const std::size_t start = aligned_start(length);
      std::memmove(data + start, data + begin, length);
      bytes_moved_ += length;
      end_ = scanned_ = start + length;
      edges_[0] = static_cast<std::uint32_t>(start);
    }
    if (!refill()) {
      // A word cut short by a failed read is not handed out as if it were whole.
      if (error_ != 0) return read_result::read_error;
      edges_[1] = static_cast<std::uint32_t>(end_);
      edge_count_ = 2;
    }
  }
}

void word_reader::scan() {
  // All the bytes read so far, not those held: reads of a few KiB hold little at a time.
  const kernel_set& kernels = kernels_for(kernels_, bytes_read_);
  kernels_used_ = kernels.name;
  kernels.path->scan(scan_window(*this));
}

bool word_reader::refill() {
  while (!source_ended_) {
    const std::size_t added = read_block();
    if (added > 0) {
      end_ += added;
      bytes_read_ += added;
      returns_dropped_ = false;
      return true;
    }
  }
  return false;
}

std::size_t word_reader::aligned_start(std::size_t length) const {
  const auto after = reinterpret_cast<std::uintptr_t>(storage_.data()) + length;
  return (READ_ALIGNMENT - after % READ_ALIGNMENT) % READ_ALIGNMENT;
}

std::size_t word_reader::read_block() {
  char* const into = storage_.data() + end_;
  const long count = source_.read_some(into, READ_BLOCK);
  if (count <= 0) {
    source_ended_ = true;
    if (count < 0) error_ = errno;
    return 0;
  }
  // In crlf the scan ends the data at an end-of-file mark, before the next read.
  return static_cast<std::size_t>(count);
}

}  // namespace wordfmt
