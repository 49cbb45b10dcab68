#include "text_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "byte_scan.hpp"

static_assert(wordfmt::READER_STORAGE - wordfmt::WORD_CAPACITY - wordfmt::READ_BLOCK >=
                  wordfmt::MASK_WINDOW,
              "a window that starts in the data ends in the storage");

namespace wordfmt {

namespace {

constexpr char END_OF_FILE_MARK = '\x1a';

std::string in_output_convention(text_convention convention, std::string_view text) {
  std::string converted;
  converted.reserve(text.size() + COPY_CHUNK);
  for (const char byte : text) {
    if (byte == '\n' && convention == text_convention::crlf) converted += '\r';
    converted += byte;
  }
  return converted;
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

read_result word_reader::next_after_scan(std::string_view& word) {
  char* const data = storage_.data();
  for (;;) {
    if (edge_count_ - next_edge_ >= 2) {
      const std::size_t start = edges_[next_edge_];
      const std::size_t stop = edges_[next_edge_ + 1];
      if (stop - start > WORD_CAPACITY) return read_result::word_too_long;
      next_edge_ += 2;
      word = {data + start, stop - start};
      return read_result::word;
    }
    // Keep an unfinished word's start as the first edge of the next scan.
    const bool in_word = edge_count_ - next_edge_ == 1;
    if (in_word) edges_[0] = edges_[next_edge_];
    next_edge_ = 0;
    edge_count_ = in_word ? 1 : 0;
    if (scanned_ < end_) {
      scan_chunk();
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
    // The word may go on in the next block: keep it whole at the front and read after it.
    std::memmove(data, data + begin, end_ - begin);
    end_ = scanned_ = end_ - begin;
    edges_[0] = 0;
    if (!refill()) {
      // A word cut short by a failed read is not handed out as if it were whole.
      if (error_ != 0) return read_result::read_error;
      edge_count_ = 0;
      word = {data, end_};
      return read_result::word;
    }
  }
}

void word_reader::scan_chunk() {
  const char* const data = storage_.data();
  const std::size_t scan_end = std::min(end_, scanned_ + SCAN_CHUNK);
  std::uint32_t* out = edges_.data() + edge_count_;
  while (scanned_ < scan_end) {
    // The last window may reach past the data, never past the storage.
    const std::uint64_t whitespace = whitespace_mask(data + scanned_);
    const std::size_t length = std::min<std::size_t>(MASK_WINDOW, scan_end - scanned_);
    std::uint64_t edges = whitespace ^ ((whitespace << 1) | std::uint64_t{after_whitespace_});
    if (length < MASK_WINDOW) edges &= (std::uint64_t{1} << length) - 1;
    after_whitespace_ = (whitespace >> (length - 1)) & 1;
    // Eight at a time whatever the count: a loop per edge would mispredict at its end.
    const std::size_t count = count_bits(edges);
    const auto base = static_cast<std::uint32_t>(scanned_);
    for (std::size_t written = 0; written < count; written += 8) {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        out[written + lane] = base + lowest_bit(edges);
        edges &= edges - 1;
      }
    }
    out += count;
    scanned_ += length;
  }
  edge_count_ = static_cast<std::size_t>(out - edges_.data());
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
  // CR LF lines split into the same words with their CRs kept, as whitespace.
  if (!has_lone_carriage_return(into, length)) return length;
  // The copy back needs a source it cannot overlap: the last block of the storage.
  char* const spare = storage_.data() + READER_STORAGE - READ_BLOCK;
  std::memcpy(spare, into, length);
  return copy_without_carriage_returns(spare, length, into);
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

output_format::output_format(text_convention convention, std::string_view translated_format)
    : storage_(in_output_convention(convention, translated_format)), size_(storage_.size()) {
  storage_.append(COPY_CHUNK, '\0');
}

void write_standard_error(text_convention convention, std::string_view message) {
  const std::string converted = in_output_convention(convention, message);
  write_all(STDERR_FILENO, converted.data(), converted.size());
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
