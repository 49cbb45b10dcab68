#include "text_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace wordfmt {

namespace {

constexpr std::array<bool, 256> WHITESPACE = [] {
  std::array<bool, 256> table{};
  for (const unsigned char byte : {' ', '\t', '\n', '\v', '\f', '\r'}) table[byte] = true;
  return table;
}();

bool is_whitespace(char byte) {
  return WHITESPACE[static_cast<unsigned char>(byte)];
}

const char* skip_whitespace(const char* at, const char* end) {
  while (at != end && is_whitespace(*at)) ++at;
  return at;
}

const char* find_whitespace(const char* at, const char* end) {
  while (at != end && !is_whitespace(*at)) ++at;
  return at;
}

constexpr char END_OF_FILE_MARK = '\x1a';

// Drops every CR in place; returns the length left.
std::size_t drop_carriage_returns(char* bytes, std::size_t count) {
  char* kept_end = static_cast<char*>(std::memchr(bytes, '\r', count));
  if (kept_end == nullptr) return count;
  for (const char* at = kept_end; at != bytes + count; ++at) {
    if (*at != '\r') *kept_end++ = *at;
  }
  return static_cast<std::size_t>(kept_end - bytes);
}

}  // namespace

long file_source::read_some(char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, into, capacity);
    if (count >= 0 || errno != EINTR) return static_cast<long>(count);
  }
}

word_reader::word_reader(byte_source& source, text_convention convention, std::span<char> storage)
    : source_(source), convention_(convention), storage_(storage) {}

read_result word_reader::next(std::string_view& word) {
  char* const data = storage_.data();
  for (;;) {
    begin_ = static_cast<std::size_t>(skip_whitespace(data + begin_, data + end_) - data);
    if (begin_ < end_) break;
    begin_ = end_ = 0;
    if (!refill()) return error_ != 0 ? read_result::read_error : read_result::end_of_data;
  }
  std::size_t scanned = begin_;
  for (;;) {
    const std::size_t stop =
        static_cast<std::size_t>(find_whitespace(data + scanned, data + end_) - data);
    if (stop - begin_ > WORD_CAPACITY) return read_result::word_too_long;
    if (stop < end_) {
      word = {data + begin_, stop - begin_};
      begin_ = stop + 1;  // the whitespace byte is skipped by the next call anyway
      return read_result::word;
    }
    // The word may go on in the next block: keep it whole at the front and read after it.
    std::memmove(data, data + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    scanned = end_;
    if (!refill()) {
      // A word cut short by a failed read is not handed out as if it were whole.
      if (error_ != 0) return read_result::read_error;
      word = {data, end_};
      begin_ = end_;
      return read_result::word;
    }
  }
}

bool word_reader::refill() {
  while (!source_ended_) {
    const std::size_t added = read_block();
    if (added > 0) {
      end_ += added;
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
  if (convention_ == text_convention::lf) return length;
  if (const void* mark = std::memchr(into, END_OF_FILE_MARK, length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(mark) - into);
    source_ended_ = true;  // nothing after the mark is read
  }
  return drop_carriage_returns(into, length);
}

void output_writer::append_in_chunks(const char* bytes, std::size_t count) {
  while (count > 0) {
    const std::size_t chunk = std::min(count, BUFFER_SIZE - used_);
    std::memcpy(buffer_.data() + used_, bytes, chunk);
    used_ += chunk;
    bytes += chunk;
    count -= chunk;
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

void output_writer::write_crlf(std::string_view text) {
  for (std::size_t line_end; (line_end = text.find('\n')) != std::string_view::npos;) {
    append(text.data(), line_end);
    append("\r\n", 2);
    text.remove_prefix(line_end + 1);
  }
  append(text.data(), text.size());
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

void write_standard_error(text_convention convention, std::string_view message) {
  std::string translated;
  for (const char byte : message) {
    if (byte == '\n' && convention == text_convention::crlf) translated += '\r';
    translated += byte;
  }
  write_all(STDERR_FILENO, translated.data(), translated.size());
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
