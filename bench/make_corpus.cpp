// make_corpus: writes a deterministic word list for the benchmarks, the same bytes on every host.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corpus.hpp"

namespace {

using namespace wordfmt_bench;

constexpr std::string_view USAGE =
    "Usage: make_corpus [--size N[K|M|G]] [--mix tiny|short|path|long] [--all-whitespace]\n"
    "                   [--crlf] [--seed N]\n"
    "Writes about N bytes of words (default 1M, path-like) to standard output.\n"
    "  tiny: 1-3 bytes   short: 3-16 bytes   path: 23 bytes on average   long: 1-4 KiB\n";

// A file written in small pieces reads markedly slower from the page cache, which would
// distort the timings made on it.
constexpr std::size_t WRITE_SIZE = std::size_t{1} << 20;

std::size_t parse_size(const char* text) {
  char* suffix = nullptr;
  std::size_t size = std::strtoull(text, &suffix, 10);
  switch (*suffix) {
    case 'G':
      size <<= 10;
      [[fallthrough]];
    case 'M':
      size <<= 10;
      [[fallthrough]];
    case 'K':
      size <<= 10;
      break;
    default:
      break;
  }
  return size;
}

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) std::exit(1);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void fail_usage() {
  std::fwrite(USAGE.data(), 1, USAGE.size(), stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  corpus_options options;
  for (int at = 1; at < argc; ++at) {
    const std::string_view option = argv[at];
    const bool has_value = at + 1 < argc;
    if (option == "--size" && has_value) {
      options.size = parse_size(argv[++at]);
    } else if (option == "--mix" && has_value) {
      const std::string_view name = argv[++at];
      if (name == "tiny") {
        options.mix = word_mix::tiny_words;
      } else if (name == "short") {
        options.mix = word_mix::short_names;
      } else if (name == "path") {
        options.mix = word_mix::path_like;
      } else if (name == "long") {
        options.mix = word_mix::long_paths;
      } else {
        fail_usage();
      }
    } else if (option == "--all-whitespace") {
      options.all_whitespace = true;
    } else if (option == "--crlf") {
      options.crlf = true;
    } else if (option == "--seed" && has_value) {
      options.seed = std::strtoull(argv[++at], nullptr, 10);
    } else {
      fail_usage();
    }
  }
  std::string pending;
  pending.reserve(WRITE_SIZE + (std::size_t{1} << 17));
  make_corpus(options, [&](std::string_view piece) {
    pending += piece;
    if (pending.size() >= WRITE_SIZE) {
      write_all(pending);
      pending.clear();
    }
  });
  write_all(pending);
  return 0;
}
