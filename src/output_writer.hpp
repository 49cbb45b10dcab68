#pragma once
// Standard output, buffered in one fixed block. The first write error is kept until asked for,
// and after it nothing more is written. Bytes pass through unchanged: text is put in the output
// convention before it gets here. The buffer is lent to the per-word path for a batch of words,
// so that where its bytes end stays in a register for the whole batch and nothing else can see
// the count of buffered bytes while it is stale.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "format_word.hpp"
#include "kernel_set.hpp"
#include "spare_bytes.hpp"

namespace wordfmt {

// Where a writer's bytes go instead of a descriptor: the one that holds them until it may place
// them, as a piece of a parallel run does. It hands the writer each buffer to fill, a window of
// output_writer::BUFFER_SIZE bytes and SPARE_BYTES more that are the sink's to lose.
class output_sink {
 public:
  struct window {
    char* start;
    int error;  // errno of a failed write, 0 if none
  };
  virtual char* first_window() = 0;
  // Takes the first `count` of the `used` bytes at `start`, the current window; the rest are at
  // the start of the window returned.
  virtual window take(char* start, std::size_t count, std::size_t used) = 0;

 protected:
  // Never deleted through this interface, so no deleting destructor needs operator delete.
  ~output_sink() = default;
};

class output_writer;

// The writer's buffer, lent to the loops of the per-word path in word_path.hpp for one batch:
// they store whole blocks straight into the room left and then say where their bytes end, and a
// word that may not fit goes through the writer itself, which drains. Only the writer makes one,
// of itself, and hands it to its set of kernels.
class output_window {
 public:
  // Where the next byte goes, and the end of the room; the SPARE_BYTES past the end take the
  // blocks stored past a piece's end, and are never written out.
  char* next() const;
  const char* end() const;
  // The bytes from next() up to `at` are written.
  void filled_to(const char* at) const;
  // For a word written piece by piece, exactly.
  output_writer& writer() const { return writer_; }

 private:
  friend class output_writer;
  explicit output_window(output_writer& writer) : writer_(writer) {}
  output_writer& writer_;
};

class output_writer {
 public:
  static constexpr std::size_t BUFFER_SIZE = std::size_t{64} << 10;

  // The per-word path copies with the fastest kernels unless told which, which must run here.
  constexpr explicit output_writer(int descriptor, std::optional<kernel_set> kernels = {})
      : descriptor_(descriptor), kernels_(kernels), buffer_(own_buffer_) {}
  explicit output_writer(output_sink& sink, std::optional<kernel_set> kernels = {})
      : sink_(&sink), kernels_(kernels), buffer_(sink.first_window()) {}
  output_writer(const output_writer&) = delete;
  output_writer& operator=(const output_writer&) = delete;

  void write(std::string_view text);
  void pad(std::size_t count);
  // Every word of the batch through the format, in order.
  void write_words(const prepared_format& format, word_batch words);

  void flush() { drain(used_); }
  // Writes out only what completes blocks of `block` bytes counted from the first byte written,
  // as a stream with a buffer of that size would have by now.
  void flush_whole_blocks(std::size_t block);
  // errno of the first failed write, 0 if none.
  int error() const { return error_; }
  // Where the bytes go, for a writer on a descriptor.
  int descriptor() const { return descriptor_; }
  // A write of this writer's bytes that failed elsewhere, in a parallel run.
  void adopt_error(int error) {
    if (error_ == 0) error_ = error;
  }
  // The name of the set of kernels that wrote the last batch, for the tests of the choice.
  std::string_view kernels_used() const { return kernels_used_; }

 private:
  friend class output_window;
  void drain(std::size_t count);

  output_sink* sink_ = nullptr;
  int descriptor_ = -1;
  std::optional<kernel_set> kernels_;
  std::string_view kernels_used_;
  std::size_t used_ = 0;
  std::size_t written_ = 0;
  int error_ = 0;
  // BUFFER_SIZE bytes, then the spare bytes that take the whole blocks the per-word path stores
  // past a piece's end: own_buffer_, or the sink's window.
  char* buffer_;
  // Left unset: only bytes written are read, and clearing 64 KiB on the stack at every start
  // would cost more than a short run takes.
  char own_buffer_[BUFFER_SIZE + SPARE_BYTES];
};

inline char* output_window::next() const {
  return writer_.buffer_ + writer_.used_;
}
inline const char* output_window::end() const {
  return writer_.buffer_ + output_writer::BUFFER_SIZE;
}
inline void output_window::filled_to(const char* at) const {
  writer_.used_ = static_cast<std::size_t>(at - writer_.buffer_);
}

// Standard error is never buffered: the message leaves before this returns.
void write_standard_error(std::string_view message);

// Writes all of it, retrying short and interrupted writes; false with errno set on failure.
// `written`, if given, counts the bytes that did reach the descriptor.
bool write_all(int descriptor, const char* bytes, std::size_t count,
               std::size_t* written = nullptr);

}  // namespace wordfmt
