#include "output_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wordfmt {

namespace {

// The unit of the per-word copies: two vector moves, and no length to test for short pieces.
constexpr std::size_t COPY_BLOCK = 32;
static_assert(COPY_BLOCK <= SPARE_BYTES);

// Written as vector moves: a compiler may turn a larger fixed memcpy into `rep movs`.
inline void copy_block(char* to, const char* from) {
#if defined(__SSE2__)
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high);
#else
  std::memcpy(to, from, COPY_BLOCK);
#endif
}

inline void blank_block(char* to) {
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), blanks);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), blanks);
#else
  std::memset(to, ' ', COPY_BLOCK);
#endif
}

// The sink of the per-word path, for room already checked: whole blocks, no tests of room.
// It takes only padded slices, whose spare bytes make the last block's reads safe; the block
// it stores past a piece's end lands in the writer's spare bytes or under the next piece.
class block_output {
 public:
  explicit block_output(char* at) : at_(at) {}

  void write(padded_slice piece) {
    copy_block(at_, piece.data());
    for (std::size_t done = COPY_BLOCK; done < piece.size(); done += COPY_BLOCK) {
      copy_block(at_ + done, piece.data() + done);
    }
    at_ += piece.size();
  }
  void pad(std::size_t count) {
    if (count == 0) return;  // most fields need no padding
    for (std::size_t done = 0; done < count; done += COPY_BLOCK) blank_block(at_ + done);
    at_ += count;
  }
  char* at() const { return at_; }

 private:
  char* at_;
};

}  // namespace

void output_writer::write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t chunk = std::min(text.size(), BUFFER_SIZE - used_);
    std::memcpy(buffer_.data() + used_, text.data(), chunk);
    used_ += chunk;
    text.remove_prefix(chunk);
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

void output_writer::pad(std::size_t count) {
  while (count > 0) {
    const std::size_t chunk = std::min(count, BUFFER_SIZE - used_);
    std::memset(buffer_.data() + used_, ' ', chunk);
    used_ += chunk;
    count -= chunk;
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

void output_writer::write_words(const prepared_format& format, const word_batch& words) {
  char* const buffer = buffer_.data();
  std::size_t used = used_;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const padded_slice word = words[index];
    // One check of room for the whole word; a word that may not fit takes the careful path.
    if (format.most_bytes_for(word.size()) <= BUFFER_SIZE - used) {
      block_output out(buffer + used);
      format_word(format, word, out);
      used = static_cast<std::size_t>(out.at() - buffer);
      continue;
    }
    used_ = used;
    format_word(format, word, *this);
    used = used_;
  }
  used_ = used;
}

void output_writer::flush_whole_blocks(std::size_t block) {
  const std::size_t target = (written_ + used_) / block * block;
  if (target > written_) drain(std::min(target - written_, used_));
}

void output_writer::drain(std::size_t count) {
  // After the first failure the bytes are dropped: the error is what gets reported.
  if (error_ == 0 && count > 0 && !write_all(descriptor_, buffer_.data(), count)) error_ = errno;
  written_ += count;
  used_ -= count;
  std::memmove(buffer_.data(), buffer_.data() + count, used_);
}

void write_standard_error(std::string_view message) {
  write_all(STDERR_FILENO, message.data(), message.size());
}

bool write_all(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(descriptor, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace wordfmt
