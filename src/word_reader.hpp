#pragma once
// The words of the input, found a scan chunk at a time and handed out in batches. The reader
// works in storage of a fixed size that the caller gives it (checked when compiled); a word
// that straddles two reads is kept whole at its front, and a word longer than WORD_CAPACITY is
// refused rather than split. Every word handed out lies in the storage at least READ_BLOCK
// bytes before its end, which is where word_batch's promise of spare bytes comes from.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kernel_set.hpp"
#include "spare_bytes.hpp"
#include "text_convention.hpp"

namespace wordfmt {

// The longest word held whole.
inline constexpr std::size_t WORD_CAPACITY = std::size_t{1} << 20;
// How much one read asks the source for: each read costs a call into the system, and two
// blocks, the output and the edges still fit the cache.
inline constexpr std::size_t READ_BLOCK = std::size_t{256} << 10;
// Where reads start: the system copies into a cache line fastest from its start.
inline constexpr std::size_t READ_ALIGNMENT = 64;
// Room to place a word so that the read after it is aligned, a kept word, a block read after
// it, and in crlf a block to copy a read to while its CRs are dropped.
inline constexpr std::size_t READER_STORAGE = READ_ALIGNMENT + WORD_CAPACITY + 2 * READ_BLOCK;
static_assert(READER_STORAGE <= UINT32_MAX, "edges are 32-bit offsets");
static_assert(READ_BLOCK >= SPARE_BYTES, "the block after the data holds a word's spare bytes");

// A scan writes a window's edge places in whole groups, so up to this many past the last.
inline constexpr std::size_t EDGES_WRITTEN_PAST = 64;

// Where the reader's bytes come from; a class so tests and fuzzers can chunk reads at will.
class byte_source {
 public:
  // Bytes placed at `into`; 0 at the end of the data; -1 with errno set on failure.
  virtual long read_some(char* into, std::size_t capacity) = 0;

 protected:
  // Never deleted through this interface, so no deleting destructor needs operator delete.
  ~byte_source() = default;
};

class file_source final : public byte_source {
 public:
  explicit file_source(int descriptor) : descriptor_(descriptor) {}
  long read_some(char* into, std::size_t capacity) override;

 private:
  int descriptor_;
};

enum class read_result { words, end_of_data, read_error, word_too_long };

class word_reader;

// The reader's bytes and edges, lent to the classification in word_path.hpp for one scan: it
// classifies the bytes read from scanned() on, a chunk at most, and appends the places where
// words start and end. Only the reader makes one, of itself, and hands it to its set of kernels.
class scan_window {
 public:
  // Input classified into edges in one go, and its words handed out as one batch: large enough
  // that even words of a few KiB come several to a batch, small enough for the cache.
  static constexpr std::size_t CHUNK = 16384;

  text_convention convention() const;
  // The first end() bytes are read: a window of MASK_WINDOW bytes and the byte after it, from
  // any place before end(), lie in the storage.
  std::span<char, READER_STORAGE> storage() const;
  std::size_t end() const;
  // The bytes before scanned() are classified; after_whitespace() is whether the last of them
  // is whitespace, or there is none.
  std::size_t scanned() const;
  bool after_whitespace() const;
  // Whether the CRs of the last block read are gone.
  bool returns_dropped() const;
  // Past the edges found so far: room for the edges of a chunk, and eight more written at once.
  std::uint32_t* edges_end() const;
  // The scan got to `position`, with the edges up to `edges_end`.
  void scanned_to(std::size_t position, bool after_whitespace, std::uint32_t* edges_end) const;
  // The CRs of the bytes read are dropped, which now end at `end`.
  void returns_dropped_to(std::size_t end) const;
  // The data ends at the end-of-file mark at `mark`, not scanned yet: nothing after it is read.
  void data_ends_at_mark(std::size_t mark) const;

 private:
  friend class word_reader;
  explicit scan_window(word_reader& reader) : reader_(reader) {}
  word_reader& reader_;
};

class word_reader {
 public:
  using storage = std::span<char, READER_STORAGE>;

  // The kernels are the fastest the processor has unless given, which must run here.
  word_reader(byte_source& source, text_convention convention, storage bytes,
              std::optional<kernel_set> kernels = {});
  word_reader(const word_reader&) = delete;
  word_reader& operator=(const word_reader&) = delete;

  // After `words`, `batch` holds at least one word; it is valid until the next call.
  read_result next_batch(word_batch& batch);
  // errno of the failed read, after read_error.
  int error() const { return error_; }
  // Whether the data ended at a Ctrl-Z in crlf, before the source's own end.
  bool ended_at_mark() const { return ended_at_mark_; }
  // Bytes of unfinished words moved to the front so far: at most about one block's worth for
  // each block read, however the reads are cut.
  std::size_t bytes_moved() const { return bytes_moved_; }
  // The name of the set of kernels that classified the last chunk, for the tests of the choice.
  std::string_view kernels_used() const { return kernels_used_; }

 private:
  static constexpr std::size_t EDGE_CAPACITY = scan_window::CHUNK + 1 + EDGES_WRITTEN_PAST;

  friend class scan_window;
  // Adds the edges of up to a chunk more bytes of the data, through the set of kernels.
  void scan();
  bool refill();
  std::size_t read_block();
  // Where `length` bytes start so that the byte after them is aligned: before READ_ALIGNMENT.
  std::size_t aligned_start(std::size_t length) const;

  byte_source& source_;
  text_convention convention_;
  std::optional<kernel_set> kernels_;
  std::string_view kernels_used_;
  storage storage_;
  std::size_t end_ = 0;           // end of the bytes read
  std::size_t scanned_ = 0;       // end of the bytes classified into edges
  bool after_whitespace_ = true;  // the byte before scanned_ is whitespace, or there is none
  bool returns_dropped_ = false;  // the CRs of the last block read are gone
  bool source_ended_ = false;
  bool ended_at_mark_ = false;
  int error_ = 0;
  std::size_t bytes_moved_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t calls_ = 0;  // of next_batch, which a batch checks it was made at
  // Offsets where words start and where they end, in turn; edges before next_edge_ are used.
  std::array<std::uint32_t, EDGE_CAPACITY> edges_;
  std::size_t next_edge_ = 0;
  std::size_t edge_count_ = 0;
};

inline text_convention scan_window::convention() const {
  return reader_.convention_;
}
inline std::span<char, READER_STORAGE> scan_window::storage() const {
  return reader_.storage_;
}
inline std::size_t scan_window::end() const {
  return reader_.end_;
}
inline std::size_t scan_window::scanned() const {
  return reader_.scanned_;
}
inline bool scan_window::after_whitespace() const {
  return reader_.after_whitespace_;
}
inline bool scan_window::returns_dropped() const {
  return reader_.returns_dropped_;
}
inline std::uint32_t* scan_window::edges_end() const {
  return reader_.edges_.data() + reader_.edge_count_;
}
inline void scan_window::scanned_to(std::size_t position, bool after_whitespace,
                                    std::uint32_t* edges_end) const {
  // The edges become the offsets of the words handed out, which must lie in the data.
  assert(position <= reader_.end_ &&
         edges_end <= reader_.edges_.data() + word_reader::EDGE_CAPACITY);
  reader_.scanned_ = position;
  reader_.after_whitespace_ = after_whitespace;
  reader_.edge_count_ = static_cast<std::size_t>(edges_end - reader_.edges_.data());
}
inline void scan_window::data_ends_at_mark(std::size_t mark) const {
  assert(reader_.convention_ == text_convention::crlf && reader_.scanned_ <= mark &&
         mark <= reader_.end_);
  reader_.end_ = mark;
  reader_.source_ended_ = reader_.ended_at_mark_ = true;
}
inline void scan_window::returns_dropped_to(std::size_t end) const {
  assert(end <= reader_.end_);
  reader_.end_ = end;
  reader_.returns_dropped_ = true;
}

}  // namespace wordfmt
