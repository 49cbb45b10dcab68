#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace wordfmt {

// How text files mark their lines on the host.
enum class text_convention {
  lf,    // bytes pass unchanged both ways
  crlf,  // reading drops every CR and stops at the first Ctrl-Z; writing makes LF into CR LF
};

// The longest word held whole; a longer one is refused rather than split.
inline constexpr std::size_t WORD_CAPACITY = std::size_t{1} << 20;
// How much one read asks the source for.
inline constexpr std::size_t READ_BLOCK = std::size_t{64} << 10;
// Storage a word_reader needs: a word that straddles blocks is kept whole in front of the next.
inline constexpr std::size_t READER_STORAGE = WORD_CAPACITY + READ_BLOCK;

// Where the reader's bytes come from; a class so tests and fuzzers can chunk reads at will.
class byte_source {
 public:
  virtual ~byte_source() = default;
  // Bytes placed at `into`; 0 at the end of the data; -1 with errno set on failure.
  virtual long read_some(char* into, std::size_t capacity) = 0;
};

class file_source final : public byte_source {
 public:
  explicit file_source(int descriptor) : descriptor_(descriptor) {}
  long read_some(char* into, std::size_t capacity) override;

 private:
  int descriptor_;
};

enum class read_result { word, end_of_data, read_error, word_too_long };

// Yields the words of a source as slices of its storage, valid until the next call.
class word_reader {
 public:
  // `storage` holds at least READER_STORAGE bytes and outlives the reader.
  word_reader(byte_source& source, text_convention convention, std::span<char> storage);

  read_result next(std::string_view& word);
  // errno of the failed read, after read_error.
  int error() const { return error_; }

 private:
  bool refill();
  std::size_t read_block();

  byte_source& source_;
  text_convention convention_;
  std::span<char> storage_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // end of the bytes read
  bool source_ended_ = false;
  int error_ = 0;
};

// Standard output: buffered, translated to the host's convention, errors kept until asked for.
class output_writer {
 public:
  static constexpr std::size_t BUFFER_SIZE = std::size_t{64} << 10;

  constexpr output_writer(int descriptor, text_convention convention)
      : descriptor_(descriptor), convention_(convention) {}

  void write(std::string_view text) {
    if (convention_ == text_convention::crlf) return write_crlf(text);
    append(text.data(), text.size());
  }

  void pad(std::size_t count) {
    while (count > 0) {
      const std::size_t chunk = std::min(count, BUFFER_SIZE - used_);
      std::memset(buffer_.data() + used_, ' ', chunk);
      used_ += chunk;
      count -= chunk;
      if (used_ == BUFFER_SIZE) drain(used_);
    }
  }

  void flush() { drain(used_); }
  // Writes out only what completes blocks of `block` bytes counted from the first byte written,
  // as a stream with a buffer of that size would have by now.
  void flush_whole_blocks(std::size_t block);
  // errno of the first failed write, 0 if none; after it nothing more is written.
  int error() const { return error_; }

 private:
  void append(const char* bytes, std::size_t count) {
    if (count <= BUFFER_SIZE - used_) {
      std::memcpy(buffer_.data() + used_, bytes, count);
      used_ += count;
      return;
    }
    append_in_chunks(bytes, count);
  }
  void append_in_chunks(const char* bytes, std::size_t count);
  void write_crlf(std::string_view text);
  void drain(std::size_t count);

  int descriptor_;
  text_convention convention_;
  std::size_t used_ = 0;
  std::size_t written_ = 0;
  int error_ = 0;
  std::array<char, BUFFER_SIZE> buffer_{};
};

// Standard error is never buffered: the message leaves before this returns.
void write_standard_error(text_convention convention, std::string_view message);

// Writes all of it, retrying short and interrupted writes; false with errno set on failure.
bool write_all(int descriptor, const char* bytes, std::size_t count);

}  // namespace wordfmt
