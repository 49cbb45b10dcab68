// Micro-benchmarks of the two hot paths: finding words, and finding and formatting them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corpus.hpp"
#include "format_plan.hpp"
#include "format_word.hpp"
#include "format_words.hpp"
#include "output_writer.hpp"
#include "test_kit.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;
using wordfmt_bench::word_mix;

std::string corpus(word_mix mix, std::size_t size) {
  std::string text;
  wordfmt_bench::make_corpus({.size = size, .mix = mix},
                             [&](std::string_view piece) { text += piece; });
  return text;
}

void word_scan(benchmark::State& state, word_mix mix) {
  const std::string text = corpus(mix, std::size_t{8} << 20);
  testing::chunked_source source(text, 0);
  std::size_t words = 0;
  for (auto _ : state) {
    source.rewind();
    word_reader reader(source, text_convention::lf, testing::reader_storage());
    word_batch batch;
    while (reader.next_batch(batch) == read_result::words) {
      benchmark::DoNotOptimize(batch[0].data());
      words += batch.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["words"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(word_scan, short_names, word_mix::short_names);
BENCHMARK_CAPTURE(word_scan, path_like, word_mix::path_like);
BENCHMARK_CAPTURE(word_scan, long_paths, word_mix::long_paths);

// One iteration formats the corpus through the driver's loop, the tool's own path; the items
// are words, so the rate column is words a second.
void format_words(benchmark::State& state, const char* format) {
  const std::string text = corpus(word_mix::path_like, std::size_t{1} << 20);
  const std::size_t corpus_words = testing::reference_words(text, text_convention::lf).size();
  testing::chunked_source source(text, 0);
  static output_writer out(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const prepared_format prepared(text_convention::lf, parse_format(format));
  for (auto _ : state) {
    source.rewind();
    word_reader reader(source, text_convention::lf, testing::reader_storage());
    wordfmt::format_words(reader, prepared, out, false);
  }
  out.flush();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus_words));
}
BENCHMARK_CAPTURE(format_words, literal_only, "obj\n");
BENCHMARK_CAPTURE(format_words, response_line, "-+%s & \n");
BENCHMARK_CAPTURE(format_words, left_justified_40, "%-40s|");
BENCHMARK_CAPTURE(format_words, repeated_word, "%s %s %s %s\n");

}  // namespace

BENCHMARK_MAIN();
