#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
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
// Storage a word_reader needs: a word that straddles blocks is kept whole in front of the next,
// and in crlf a block whose CRs are dropped is first copied to the last READ_BLOCK bytes. So a
// word is always followed by at least READ_BLOCK bytes of storage.
inline constexpr std::size_t READER_STORAGE = WORD_CAPACITY + 2 * READ_BLOCK;
static_assert(READER_STORAGE <= UINT32_MAX);
// Short pieces of output are copied as whole chunks of this size, which may read and write
// this many bytes past the piece.
inline constexpr std::size_t COPY_CHUNK = 64;
static_assert(READ_BLOCK >= COPY_CHUNK);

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

  read_result next(std::string_view& word) {
    // Words are taken from the edges already found, a chunk of input at a time.
    if (edge_count_ - next_edge_ >= 2) {
      const std::size_t start = edges_[next_edge_];
      const std::size_t stop = edges_[next_edge_ + 1];
      if (stop - start <= WORD_CAPACITY) {
        next_edge_ += 2;
        word = {storage_.data() + start, stop - start};
        return read_result::word;
      }
    }
    return next_after_scan(word);
  }
  // errno of the failed read, after read_error.
  int error() const { return error_; }

 private:
  // Input classified into edges in one go: small enough for the cache, large enough to be rare.
  static constexpr std::size_t SCAN_CHUNK = 4096;
  // The edges of a scan are written eight at a time, so up to seven past the last.
  static constexpr std::size_t EDGE_CAPACITY = SCAN_CHUNK + 1 + 8;

  read_result next_after_scan(std::string_view& word);
  // Adds the edges of up to SCAN_CHUNK more bytes of the data.
  void scan_chunk();
  bool refill();
  std::size_t read_block();

  byte_source& source_;
  text_convention convention_;
  std::span<char> storage_;
  std::size_t end_ = 0;           // end of the bytes read
  std::size_t scanned_ = 0;       // end of the bytes classified into edges
  bool after_whitespace_ = true;  // the byte before scanned_ is whitespace, or there is none
  bool source_ended_ = false;
  int error_ = 0;
  // Offsets where words start and where they end, in turn; edges before next_edge_ are used.
  std::array<std::uint32_t, EDGE_CAPACITY> edges_;
  std::size_t next_edge_ = 0;
  std::size_t edge_count_ = 0;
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
  friend class word_output;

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
  std::array<char, BUFFER_SIZE + COPY_CHUNK> buffer_{};  // the chunk copies' spare room
};

// The translated format as output_writer::write would put it out, followed by spare bytes.
class output_format {
 public:
  output_format(text_convention convention, std::string_view translated_format);
  std::string_view text() const { return {storage_.data(), size_}; }

 private:
  std::string storage_;
  std::size_t size_;
};

// The format_word sink for a plan parsed from output_format::text(), applied to one word from
// a word_reader: everything it is handed is in the output convention and followed by spare
// bytes. It keeps the writer's count in a register until it ends, as byte stores could
// otherwise change it and force a reload after each piece.
class word_output {
 public:
  explicit word_output(output_writer& out) : out_(out), used_(out.used_) {}
  ~word_output() { out_.used_ = used_; }
  word_output(const word_output&) = delete;
  word_output& operator=(const word_output&) = delete;

  void write(std::string_view text) {
    if (text.size() <= COPY_CHUNK && text.size() <= output_writer::BUFFER_SIZE - used_) {
      std::memcpy(out_.buffer_.data() + used_, text.data(), COPY_CHUNK);
      used_ += text.size();
      return;
    }
    out_.used_ = used_;
    out_.append(text.data(), text.size());
    used_ = out_.used_;
  }

  void pad(std::size_t count) {
    if (count == 0) return;  // most fields need no padding
    if (count <= COPY_CHUNK && count <= output_writer::BUFFER_SIZE - used_) {
      std::memcpy(out_.buffer_.data() + used_, BLANKS.data(), COPY_CHUNK);
      used_ += count;
      return;
    }
    out_.used_ = used_;
    out_.pad(count);
    used_ = out_.used_;
  }

 private:
  // A copy of fixed size compiles to a few vector moves, where memset may not.
  static constexpr std::array<char, COPY_CHUNK> BLANKS = [] {
    std::array<char, COPY_CHUNK> blanks{};
    blanks.fill(' ');
    return blanks;
  }();

  output_writer& out_;
  std::size_t used_;
};

// Standard error is never buffered: the message leaves before this returns.
void write_standard_error(text_convention convention, std::string_view message);

// Writes all of it, retrying short and interrupted writes; false with errno set on failure.
bool write_all(int descriptor, const char* bytes, std::size_t count);

}  // namespace wordfmt
