// Micro-benchmarks of the two hot paths: finding words and formatting one word.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corpus.hpp"
#include "format_word.hpp"
#include "text_stream.hpp"

namespace {

using namespace wordfmt;
using wordfmt_bench::word_mix;

class memory_source final : public byte_source {
 public:
  explicit memory_source(std::string_view data) : data_(data) {}
  long read_some(char* into, std::size_t capacity) override {
    const std::size_t count = std::min(capacity, data_.size());
    data_.copy(into, count);
    data_.remove_prefix(count);
    return static_cast<long>(count);
  }

 private:
  std::string_view data_;
};

std::string corpus(word_mix mix, std::size_t size) {
  std::string text;
  wordfmt_bench::make_corpus({.size = size, .mix = mix},
                             [&](std::string_view piece) { text += piece; });
  return text;
}

std::vector<char>& reader_storage() {
  static std::vector<char> storage(READER_STORAGE);
  return storage;
}

void word_scan(benchmark::State& state, word_mix mix) {
  const std::string text = corpus(mix, std::size_t{8} << 20);
  std::size_t words = 0;
  for (auto _ : state) {
    memory_source source(text);
    word_reader reader(source, text_convention::lf, reader_storage());
    std::string_view word;
    while (reader.next(word) == read_result::word) {
      benchmark::DoNotOptimize(word.data());
      ++words;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["words"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(word_scan, short_names, word_mix::short_names);
BENCHMARK_CAPTURE(word_scan, path_like, word_mix::path_like);
BENCHMARK_CAPTURE(word_scan, long_paths, word_mix::long_paths);

// The words of a path-like corpus, each followed by spare bytes as the reader's are.
struct word_list {
  std::string text = corpus(word_mix::path_like, std::size_t{1} << 20) + std::string(64, ' ');
  std::vector<std::string_view> words;

  word_list() {
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] != '\n') continue;
      words.emplace_back(text.data() + start, at - start);
      start = at + 1;
    }
  }
};

// One iteration formats one word, so the time column is the cost of a word.
void format_one_word(benchmark::State& state, const char* format) {
  static const word_list list;
  static output_writer out(open("/dev/null", O_WRONLY | O_CLOEXEC), text_convention::lf);
  const output_format prepared(text_convention::lf, format);
  const format_plan plan = parse_format(prepared.text());
  std::size_t next = 0;
  for (auto _ : state) {
    word_output sink(out);
    format_word(plan, list.words[next], sink);
    next = next + 1 == list.words.size() ? 0 : next + 1;
  }
  out.flush();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(format_one_word, literal_only, "obj\n");
BENCHMARK_CAPTURE(format_one_word, response_line, "-+%s & \n");
BENCHMARK_CAPTURE(format_one_word, left_justified_40, "%-40s|");
BENCHMARK_CAPTURE(format_one_word, repeated_word, "%s %s %s %s\n");

}  // namespace

BENCHMARK_MAIN();
