#include "byte_scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_text.hpp"
#include "text_stream.hpp"

namespace wordfmt {
namespace {

// A small deterministic generator, so a failing case can be reproduced.
struct random_bytes {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005 + 1442695040888963407;
    return state >> 33;
  }
};

std::uint64_t expected_mask(const std::string& window) {
  std::uint64_t mask = 0;
  for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
    const char byte = window[at];
    const bool blank =
        byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
    mask |= std::uint64_t{blank} << at;
  }
  return mask;
}

std::vector<std::string> mask_windows() {
  std::vector<std::string> windows;
  // Every byte value in every lane position, the neighbours of the whitespace bytes included.
  for (unsigned first = 0; first < 256; first += 64) {
    std::string window;
    for (unsigned byte = first; byte < first + 64; ++byte) window += static_cast<char>(byte);
    windows.push_back(window);
  }
  for (const char byte : {'\x08', '\x0e', '\x1f', '!', '\x89', '\x8d', '\xa0', '\0', ' '}) {
    windows.push_back(std::string(MASK_WINDOW, byte));
  }
  random_bytes random{7};
  const std::string alphabet = " \t\n\v\f\rax\x88\x8a\x0c\x1a";
  for (int count = 0; count < 50; ++count) {
    std::string window;
    for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
      window += alphabet[random.next() % alphabet.size()];
    }
    windows.push_back(window);
  }
  return windows;
}

TEST(whitespace_mask, marks_the_six_whitespace_bytes_in_both_variants) {
  for (const std::string& window : mask_windows()) {
    const std::uint64_t expected = expected_mask(window);
    EXPECT_EQ(whitespace_mask_scalar(window.data()), expected) << testing::printable(window);
#if defined(__SSE2__)
    EXPECT_EQ(whitespace_mask_simd(window.data()), expected) << testing::printable(window);
#endif
  }
}

std::vector<std::string> carriage_return_inputs() {
  std::vector<std::string> inputs = {"", "\r", "a", "\r\r\r", std::string(100, '\r')};
  // A CR at every place around the 16-byte lanes and the 32-byte tail.
  for (std::size_t length : {15, 16, 17, 31, 32, 33, 48, 64, 100}) {
    for (std::size_t place = 0; place < length; ++place) {
      std::string input(length, 'x');
      input[place] = '\r';
      inputs.push_back(input);
    }
  }
  random_bytes random{11};
  for (int count = 0; count < 30; ++count) {
    std::string input;
    const std::size_t length = random.next() % 300;
    for (std::size_t at = 0; at < length; ++at) input += "\r\nab\r"[random.next() % 5];
    inputs.push_back(input);
  }
  return inputs;
}

TEST(copy_without_carriage_returns, keeps_every_other_byte_in_order_in_both_variants) {
  for (const std::string& input : carriage_return_inputs()) {
    std::string expected = input;
    std::erase(expected, '\r');
    std::string scalar(input.size(), '?');
    scalar.resize(copy_without_carriage_returns_scalar(input.data(), input.size(), scalar.data()));
    EXPECT_EQ(scalar, expected) << testing::printable(input);
#if defined(__SSE2__)
    std::string simd(input.size(), '?');
    simd.resize(copy_without_carriage_returns_simd(input.data(), input.size(), simd.data()));
    EXPECT_EQ(simd, expected) << testing::printable(input);
#endif
  }
}

TEST(has_lone_carriage_return, finds_a_cr_not_followed_by_lf_in_both_variants) {
  std::vector<std::string> inputs = carriage_return_inputs();
  for (const std::size_t length : {15, 16, 17, 32, 33}) {
    for (std::size_t place = 0; place + 1 < length; ++place) {
      std::string input(length, 'x');
      input.replace(place, 2, "\r\n");
      inputs.push_back(input);
    }
  }
  for (const std::string& input : inputs) {
    bool expected = false;
    for (std::size_t at = 0; at < input.size(); ++at) {
      if (input[at] == '\r' && input.substr(at + 1, 1) != "\n") expected = true;
    }
    EXPECT_EQ(has_lone_carriage_return_scalar(input.data(), input.size()), expected)
        << testing::printable(input);
#if defined(__SSE2__)
    EXPECT_EQ(has_lone_carriage_return_simd(input.data(), input.size()), expected)
        << testing::printable(input);
#endif
  }
}

class whole_source final : public byte_source {
 public:
  whole_source(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  long read_some(char* into, std::size_t capacity) override {
    const std::size_t count = std::min({chunk_, capacity, data_.size() - offset_});
    data_.copy(into, count, offset_);
    offset_ += count;
    return static_cast<long>(count);
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

std::vector<std::string> reference_words(std::string text, text_convention convention) {
  if (convention == text_convention::crlf) {
    text = text.substr(0, text.find('\x1a'));
    std::erase(text, '\r');
  }
  std::vector<std::string> words;
  std::string word;
  for (const char byte : text) {
    if (is_whitespace(static_cast<unsigned char>(byte))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += byte;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Words of every length from 1 to 200 bytes end on every place of the 64-byte windows and the
// scan chunks, and blocks end inside words, runs of blanks and between them.
TEST(word_reader, finds_the_words_at_every_window_and_chunk_edge) {
  random_bytes random{3};
  std::string text;
  const std::string separators = " \t\n\v\f\r";
  while (text.size() < 3 * READ_BLOCK) {
    const std::size_t length = 1 + random.next() % (random.next() % 8 == 0 ? 200 : 30);
    for (std::size_t at = 0; at < length; ++at) {
      text += "abc/\r"[random.next() % (random.next() % 50 == 0 ? 5 : 4)];
    }
    for (std::size_t blanks = 1 + random.next() % 3; blanks > 0; --blanks) {
      text += separators[random.next() % separators.size()];
    }
  }
  static std::vector<char> storage(READER_STORAGE);
  for (const std::size_t chunk : {std::size_t{1000}, std::size_t{4097}, READ_BLOCK}) {
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      whole_source source(text, chunk);
      word_reader reader(source, convention, storage);
      std::vector<std::string> words;
      std::string_view word;
      read_result result;
      while ((result = reader.next(word)) == read_result::word) words.emplace_back(word);
      EXPECT_EQ(result, read_result::end_of_data);
      EXPECT_EQ(words, reference_words(text, convention)) << "chunk " << chunk;
    }
  }
}

// The short pieces are copied as whole chunks: what lands past a piece must be overwritten
// by the next, across every buffer boundary.
TEST(word_output, writes_short_pieces_and_padding_exactly) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  static output_writer out(fileno(file), text_convention::lf);
  std::string source(1000, '\0');
  for (std::size_t at = 0; at < source.size(); ++at) source[at] = static_cast<char>('a' + at % 26);
  std::string expected;
  random_bytes random{5};
  while (expected.size() < 3 * output_writer::BUFFER_SIZE + 100) {
    const std::size_t length = random.next() % 80;
    const std::size_t offset = random.next() % 26;
    const std::size_t padding = random.next() % 4 == 0 ? random.next() % 70 : 0;
    word_output pieces(out);
    pieces.write(std::string_view(source).substr(offset, length));
    pieces.pad(padding);
    expected.append(source, offset, length).append(padding, ' ');
  }
  out.flush();
  ASSERT_EQ(out.error(), 0);
  std::string written(expected.size() + 1, '\0');
  std::rewind(file);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace wordfmt
