#pragma once
// What the unit tests, the fuzzers and the end-to-end tests share: a chunked fake source, a
// word-splitting oracle that shares no code with the classification it checks, the CR LF
// translation as the tests expect it, and a readable form of arbitrary bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_word.hpp"
#include "format_words.hpp"
#include "kernel_set.hpp"
#include "output_writer.hpp"
#include "text_convention.hpp"
#include "word_reader.hpp"

namespace wordfmt::testing {

// A short, readable stand-in for arbitrary bytes, for naming test cases.
inline std::string printable(std::string_view bytes, std::size_t limit = 40) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes.substr(0, limit)) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7f && byte != '\\') {
      text += byte;
    } else {
      text += {'\\', 'x', HEX[value >> 4], HEX[value & 15]};
    }
  }
  if (bytes.size() > limit) text += "...(" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// The text as the crlf convention writes it: every line feed after a carriage return.
inline std::string with_crlf(std::string_view text) {
  std::string translated;
  for (const char byte : text) {
    if (byte == '\n') translated += '\r';
    translated += byte;
  }
  return translated;
}

inline std::string in_test_convention(text_convention convention, std::string_view text) {
  return convention == text_convention::crlf ? with_crlf(text) : std::string(text);
}

// The words of the whole input at once, under the convention: the bytes the convention keeps,
// then runs of bytes other than the six whitespace bytes.
inline std::vector<std::string> reference_words(std::string_view data, text_convention convention) {
  std::string kept;
  for (const char byte : data) {
    if (convention == text_convention::crlf && byte == '\x1a') break;
    if (convention == text_convention::crlf && byte == '\r') continue;
    kept += byte;
  }
  std::vector<std::string> words;
  std::string word;
  for (const char byte : kept) {
    if (std::string_view(" \t\n\v\f\r").find(byte) == std::string_view::npos) {
      word += byte;
    } else if (!word.empty()) {
      words.push_back(std::exchange(word, {}));
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Hands out its bytes in reads whose lengths follow `chunks` in turn (0 there: all the rest),
// then ends, or fails with `fail_with` if that is set. It checks that nothing reads after the
// end and that every read lands in `storage`, when given.
class chunked_source final : public byte_source {
 public:
  chunked_source(std::string data, std::vector<std::size_t> chunks, int fail_with = 0,
                 std::span<const char> storage = {})
      : data_(std::move(data)),
        chunks_(std::move(chunks)),
        fail_with_(fail_with),
        storage_(storage) {}
  chunked_source(std::string data, std::size_t chunk, int fail_with = 0)
      : chunked_source(std::move(data), std::vector<std::size_t>{chunk}, fail_with) {}

  long read_some(char* into, std::size_t capacity) override {
    ++reads;
    read_places.push_back(into);
    if (capacity == 0) faults.push_back("a read of nothing");
    if (!storage_.empty() &&
        (into < storage_.data() || into + capacity > storage_.data() + storage_.size())) {
      faults.push_back("a read into bytes outside the reader's storage");
    }
    if (ended_) faults.push_back("a read after the end of the data or an error");
    if (offset_ == data_.size()) {
      ended_ = true;
      if (fail_with_ == 0) return 0;
      errno = fail_with_;
      return -1;
    }
    std::size_t count = chunks_.empty() ? 0 : chunks_[next_chunk_++ % chunks_.size()];
    if (count == 0) count = data_.size();
    count = std::min({count, capacity, data_.size() - offset_});
    data_.copy(into, count, offset_);
    offset_ += count;
    return static_cast<long>(count);
  }

  // Reads the same bytes again from their start.
  void rewind() {
    offset_ = next_chunk_ = 0;
    ended_ = false;
  }

  int reads = 0;
  std::vector<const char*> read_places;
  std::vector<std::string> faults;  // misuses seen; empty when the reader behaved

 private:
  std::string data_;
  std::vector<std::size_t> chunks_;
  int fail_with_;
  std::span<const char> storage_;
  std::size_t offset_ = 0;
  std::size_t next_chunk_ = 0;
  bool ended_ = false;
};

// Every word a reader hands out, and how it stopped.
struct read_outcome {
  std::vector<std::string> words;
  read_result end = read_result::words;
};

inline read_outcome read_all(word_reader& reader) {
  read_outcome outcome;
  word_batch batch;
  while ((outcome.end = reader.next_batch(batch)) == read_result::words) {
    for (std::size_t index = 0; index < batch.size(); ++index) {
      outcome.words.emplace_back(std::string_view(batch[index]));
    }
  }
  return outcome;
}

// Every row of the run's own table that this processor runs, so each passes the same tables.
inline std::vector<kernel_set> available_kernel_sets() {
  std::vector<kernel_set> sets;
  for (const kernel_set& set : kernel_sets()) {
    if (set.runs_here()) sets.push_back(set);
  }
  return sets;
}

// The set the others must agree with.
inline const kernel_set& portable_kernel_set() {
  return kernel_sets().back();
}

// A small deterministic generator, so a failing case can be reproduced.
struct random_bytes {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005 + 1442695040888963407;
    return state >> 33;
  }
};

// Storage for the reader, static since it is large.
inline word_reader::storage reader_storage() {
  alignas(READ_ALIGNMENT) static std::array<char, READER_STORAGE> storage;
  return storage;
}

// Everything in the file behind the descriptor, from its start, whatever its offset.
inline std::string read_whole(int descriptor) {
  std::string text;
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t count = pread(descriptor, block, sizeof block, at);
    if (count <= 0) return text;
    text.append(block, static_cast<std::size_t>(count));
    at += count;
  }
}

// The input's words through the format as the tool writes them, through format_words into a
// file in memory, all of it flushed at the end.
inline std::string through_writer(const prepared_format& format, std::string_view input,
                                  text_convention convention,
                                  kernel_set kernels = best_kernel_set()) {
  const int file = memfd_create("wordfmt-test", 0);
  if (file < 0) return "(memfd_create failed)";
  chunked_source source(std::string(input), 0);
  word_reader reader(source, convention, reader_storage(), kernels);
  auto out = std::make_unique<output_writer>(file, kernels);
  format_words(reader, format, *out, false);
  out->flush();
  std::string written = out->error() == 0 ? read_whole(file) : "(write failed)";
  close(file);
  return written;
}

}  // namespace wordfmt::testing
