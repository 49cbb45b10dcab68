#pragma once
// Slices that promise SPARE_BYTES readable bytes after their end, so that the output path may
// copy them in whole vector blocks without looking at their length first. Only the owners that
// keep that promise can make one: padded_text for prepared text and word_reader for words. A
// plain std::string_view cannot become a padded_slice.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "held_memory.hpp"

namespace wordfmt {

// Readable bytes past the end of every padded_slice.
inline constexpr std::size_t SPARE_BYTES = 64;

class padded_slice {
 public:
  constexpr padded_slice() = default;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  operator std::string_view() const { return {data_, size_}; }
  // A part keeps the promise: the bytes after it are the rest of the slice, then the spare.
  padded_slice part(std::size_t start, std::size_t count) const {
    assert(start <= size_ && count <= size_ - start);
    return {data_ + start, count};
  }
  padded_slice first(std::size_t count) const { return part(0, count); }

 private:
  friend class padded_text;
  friend class word_batch;
  constexpr padded_slice(const char* data, std::size_t size) : data_(data), size_(size) {}

  const char* data_ = SPARE;
  std::size_t size_ = 0;
  // An empty slice still points at readable bytes.
  static constexpr char SPARE[SPARE_BYTES] = {};
};

// A copy of some text followed by SPARE_BYTES zero bytes. Neither copied nor moved, so the
// slices handed out of it stay valid as long as it lives.
class padded_text {
 public:
  explicit padded_text(std::string_view text)
      : bytes_(static_cast<char*>(hold_zeroed(text.size() + SPARE_BYTES, 1))), size_(text.size()) {
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
  }
  padded_text(const padded_text&) = delete;
  padded_text& operator=(const padded_text&) = delete;
  ~padded_text() { release(bytes_); }

  std::size_t size() const { return size_; }
  padded_slice slice(std::size_t start, std::size_t count) const& {
    assert(start <= size_ && count <= size_ - start);
    return {bytes_ + start, count};
  }
  // A temporary's bytes are freed at the end of the statement, before its slice is used.
  padded_slice slice(std::size_t start, std::size_t count) const&& = delete;

 private:
  char* bytes_;  // zeroed: the spare bytes are zeros
  std::size_t size_;
};

// Whole words found in one scan of a word_reader's storage, as pairs of offsets: where each
// word starts and where it ends. Valid until the reader's next call, which is checked.
class word_batch {
 public:
  constexpr word_batch() = default;

  std::size_t size() const { return edges_.size() / 2; }
  padded_slice operator[](std::size_t index) const {
    assert(index < size() && is_current());
    const std::uint32_t start = edges_[2 * index];
    return {base_ + start, edges_[2 * index + 1] - start};
  }
  word_batch first_word() const {
    assert(size() > 0 && is_current());
    word_batch first = *this;
    first.edges_ = edges_.first(2);
    return first;
  }

 private:
  friend class word_reader;
  word_batch(const char* base, std::span<const std::uint32_t> edges,
             const std::uint64_t* reader_calls)
      : base_(base), edges_(edges), reader_calls_(reader_calls), made_at_call_(*reader_calls) {
    assert(edges.size() % 2 == 0);
  }
  // The reader's next call moves and overwrites the bytes and edges of this batch. Kept in every
  // build, so that units built with and without assertions agree on the layout.
  bool is_current() const { return reader_calls_ == nullptr || *reader_calls_ == made_at_call_; }

  const char* base_ = nullptr;
  std::span<const std::uint32_t> edges_;
  const std::uint64_t* reader_calls_ = nullptr;
  std::uint64_t made_at_call_ = 0;
};

}  // namespace wordfmt
