#include "output_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel_set.hpp"
#include "platform.hpp"

namespace wordfmt {

void output_writer::write(std::string_view text) {
  // After the first failure nothing more is produced: the error is what gets reported.
  while (!text.empty() && error_ == 0) {
    const std::size_t chunk = std::min(text.size(), BUFFER_SIZE - used_);
    std::memcpy(buffer_ + used_, text.data(), chunk);
    used_ += chunk;
    text.remove_prefix(chunk);
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

void output_writer::pad(std::size_t count) {
  while (count > 0 && error_ == 0) {
    const std::size_t chunk = std::min(count, BUFFER_SIZE - used_);
    std::memset(buffer_ + used_, ' ', chunk);
    used_ += chunk;
    count -= chunk;
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

void output_writer::write_words(const prepared_format& format, word_batch words) {
  if (error_ != 0) return;
  const kernel_set& kernels = kernels_for(kernels_, written_ + used_);
  kernels_used_ = kernels.name;
  kernels.path->write_words(output_window(*this), format, words);
}

void output_writer::flush_whole_blocks(std::size_t block) {
  const std::size_t target = (written_ + used_) / block * block;
  if (target > written_) drain(std::min(target - written_, used_));
}

void output_writer::drain(std::size_t count) {
  // After the first failure the bytes are dropped: the error is what gets reported.
  if (error_ == 0 && count > 0) {
    if (sink_ != nullptr) {
      const output_sink::window next = sink_->take(buffer_, count, used_);
      buffer_ = next.start;
      error_ = next.error;
      written_ += count;
      used_ -= count;
      return;
    }
    if (!write_all(descriptor_, buffer_, count)) error_ = errno;
  }
  written_ += count;
  used_ -= count;
  std::memmove(buffer_, buffer_ + count, used_);
}

void write_standard_error(std::string_view message) {
  write_all(STDERR_FILENO, message.data(), message.size());
}

bool write_all(int descriptor, const char* bytes, std::size_t count, std::size_t* written) {
  std::size_t unused = 0;
  std::size_t& total = written != nullptr ? *written : unused;
  bool hung_up = false;
  while (count > 0) {
    const long done = retry_interrupted([&] { return write_some(descriptor, bytes, count); });
    if (done < 0) {
      // A descriptor handed over non-blocking is full, not broken: wait until it takes more, or
      // until the next write can say why it never will.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          wait_to_call_again(descriptor, direction::output, hung_up)) {
        continue;
      }
      return false;
    }
    hung_up = false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
    total += static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace wordfmt
