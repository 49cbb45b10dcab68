#pragma once
// The benchmark corpus: word lists made the same way on every host, without downloads.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wordfmt_bench {

// splitmix64: small, fast, and the same sequence everywhere, unlike the standard distributions.
struct random_source {
  std::uint64_t state;

  std::uint64_t next() {
    std::uint64_t value = (state += 0x9e3779b97f4a7c15);
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
    value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
    return value ^ (value >> 31);
  }
  // A value in [low, high].
  std::size_t between(std::size_t low, std::size_t high) {
    return low + static_cast<std::size_t>(next() % (high - low + 1));
  }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& choices) {
    return choices[next() % N];
  }
};

enum class word_mix { tiny_words, short_names, path_like, long_paths };

constexpr std::array<std::string_view, 16> DIRECTORIES = {
    "src",  "lib",   "obj", "build", "core", "util",   "net", "io",
    "test", "parse", "gfx", "audio", "db",   "vendor", "ui",  "kernel"};
constexpr std::array<std::string_view, 16> STEMS = {
    "main", "parser", "lexer", "table", "buffer", "stream", "socket", "window",
    "font", "config", "alloc", "queue", "thread", "cache",  "error",  "vector"};
constexpr std::array<std::string_view, 6> EXTENSIONS = {".obj", ".o", ".c", ".cpp", ".h", ".lib"};
constexpr std::string_view WORD_BYTES = "abcdefghijklmnopqrstuvwxyz0123456789";

inline void append_file_name(std::string& word, random_source& random) {
  word += random.pick(STEMS);
  if (random.next() % 2 == 0) word += std::to_string(random.between(0, 99));
  word += random.pick(EXTENSIONS);
}

inline void append_word(std::string& word, word_mix mix, random_source& random) {
  switch (mix) {
    case word_mix::tiny_words:  // a, io, db7: 1 to 3 bytes, where the cost of a word dominates
      for (std::size_t length = random.between(1, 3); length > 0; --length) {
        word += WORD_BYTES[random.next() % WORD_BYTES.size()];
      }
      return;
    case word_mix::short_names:  // a.obj, lexer.o: 3 to 16 bytes
      if (random.next() % 4 == 0) {
        word += static_cast<char>('a' + random.between(0, 25));
        word += random.pick(EXTENSIONS);
      } else {
        append_file_name(word, random);
      }
      return;
    case word_mix::path_like:  // src/net/socket12.cpp: 23 bytes on average
      for (std::size_t depth = random.between(1, 5); depth > 0; --depth) {
        word += random.pick(DIRECTORIES);
        word += '/';
      }
      append_file_name(word, random);
      return;
    case word_mix::long_paths: {  // deep build trees: 1 to 4 KiB
      const std::size_t length = random.between(1024, 4096);
      while (word.size() < length) {
        word += random.pick(DIRECTORIES);
        word += '/';
      }
      word.resize(length - 8);
      word += "/x.obj";
      return;
    }
  }
}

struct corpus_options {
  std::size_t size = std::size_t{1} << 20;
  word_mix mix = word_mix::path_like;
  bool all_whitespace = false;  // blanks, tabs, VT, FF and CR around some words
  bool crlf = false;            // CR LF line ends
  std::uint64_t seed = 1;
};

// Hands the corpus to `consume` in pieces of about 64 KiB; it ends on the last whole line
// that fits in options.size.
template <typename Consume>
void make_corpus(const corpus_options& options, Consume consume) {
  random_source random{options.seed};
  constexpr std::array<char, 5> OTHER_WHITESPACE = {' ', '\t', '\v', '\f', '\r'};
  std::string chunk;
  std::string word;
  std::size_t written = 0;
  for (;;) {
    word.clear();
    append_word(word, options.mix, random);
    if (options.all_whitespace && random.next() % 4 == 0) {
      word.insert(0, 1, random.pick(OTHER_WHITESPACE));
      word += random.pick(OTHER_WHITESPACE);
    }
    word += options.crlf ? "\r\n" : "\n";
    if (written + chunk.size() + word.size() > options.size) break;
    chunk += word;
    if (chunk.size() >= (std::size_t{1} << 16)) {
      consume(std::string_view(chunk));
      written += chunk.size();
      chunk.clear();
    }
  }
  consume(std::string_view(chunk));
}

}  // namespace wordfmt_bench
