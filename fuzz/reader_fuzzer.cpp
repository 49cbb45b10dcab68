// The input path: any bytes, handed to the word reader in chunks the fuzz input chooses, must
// split into the words of a plain one-shot split of the whole input, in both conventions.
//
// Input layout: one header byte (low 4 bits: how many chunk codes follow; bit 4: the last read
// fails with EIO), the chunk codes, then the data. A code below 0xf0 is a read of code + 1
// bytes; 0xf0-0xf7 a read that ends just after the next CR; 0xf8-0xff one that ends just before
// the next Ctrl-Z. The codes repeat until the data is used up.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text_stream.hpp"

namespace {

using namespace wordfmt;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "reader_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

class scheduled_source final : public byte_source {
 public:
  scheduled_source(std::string_view data, std::string_view codes, bool fails_at_end,
                   std::span<const char> storage)
      : data_(data), codes_(codes), fails_at_end_(fails_at_end), storage_(storage) {}

  long read_some(char* into, std::size_t capacity) override {
    check(capacity > 0, "a read of nothing");
    check(into >= storage_.data() && into + capacity <= storage_.data() + storage_.size(),
          "a read into bytes outside the reader's storage");
    check(!ended_, "a read after the end of the data or an error");
    if (data_.empty()) {
      ended_ = true;
      if (!fails_at_end_) return 0;
      errno = EIO;
      return -1;
    }
    std::size_t count = chunk_length();
    count = std::min({count, capacity, data_.size()});
    std::memcpy(into, data_.data(), count);
    data_.remove_prefix(count);
    return static_cast<long>(count);
  }

 private:
  std::size_t chunk_length() {
    if (codes_.empty()) return data_.size();
    const auto code = static_cast<unsigned char>(codes_[next_code_++ % codes_.size()]);
    if (code < 0xf0) return code + 1u;
    const char boundary = code < 0xf8 ? '\r' : '\x1a';
    const std::size_t found = data_.find(boundary, 1);
    if (found == std::string_view::npos) return data_.size();
    return boundary == '\r' ? found + 1 : found;
  }

  std::string_view data_;
  std::string_view codes_;
  bool fails_at_end_;
  std::span<const char> storage_;
  std::size_t next_code_ = 0;
  bool ended_ = false;
};

bool is_whitespace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

struct split_result {
  std::vector<std::string> words;
  bool ends_inside_a_word = false;
};

// The whole input at once: the convention's view of the bytes, then runs of non-whitespace.
split_result reference_split(std::string_view data, text_convention convention) {
  std::string text;
  if (convention == text_convention::crlf) {
    data = data.substr(0, data.find('\x1a'));
    for (const char byte : data) {
      if (byte != '\r') text += byte;
    }
  } else {
    text = data;
  }
  split_result split;
  std::string word;
  for (const char byte : text) {
    if (!is_whitespace(byte)) {
      word += byte;
    } else if (!word.empty()) {
      split.words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) split.words.push_back(word);
  split.ends_inside_a_word = !word.empty();
  return split;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t code_count = std::min<std::size_t>(input[0] & 0x0f, size - 1);
  const bool fails_at_end = (input[0] & 0x10) != 0;
  const std::string_view codes = input.substr(1, code_count);
  const std::string_view data = input.substr(1 + code_count);
  if (data.size() > WORD_CAPACITY) return 0;  // the reader's capacity is fixed; stay below it

  static std::vector<char> storage(READER_STORAGE);
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    scheduled_source source(data, codes, fails_at_end, storage);
    word_reader reader(source, convention, storage);
    std::vector<std::string> words;
    std::string_view word;
    read_result result;
    while ((result = reader.next(word)) == read_result::word) {
      check(!word.empty(), "an empty word");
      check(word.data() >= storage.data() &&
                word.data() + word.size() <= storage.data() + storage.size(),
            "a word outside the reader's storage");
      words.emplace_back(word);
    }
    split_result expected = reference_split(data, convention);
    // A Ctrl-Z ends the data before the failing read is ever made.
    const bool sees_the_error =
        fails_at_end && !(convention == text_convention::crlf && data.find('\x1a') != data.npos);
    if (sees_the_error) {
      check(result == read_result::read_error, "a read error not reported");
      check(reader.error() == EIO, "the read error's errno lost");
      if (expected.ends_inside_a_word) expected.words.pop_back();  // cut short, not handed out
    } else {
      check(result == read_result::end_of_data, "the data did not end as the end of data");
    }
    check(words == expected.words, "words differ from the one-shot split");
  }
  return 0;
}
