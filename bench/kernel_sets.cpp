// Each set of kernels of the run's own table, reading and formatting the same words in memory:
// the tool's reader and writer, told which set to use, in paired rounds. Under an emulator
// (qemu-user, for a port with no hardware here) the ratios are only a rough proxy.
// Usage: kernel_sets [--size BYTES] [--rounds N]
//        kernel_sets --names   (the sets this processor runs, one a line, the fastest first)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "format_plan.hpp"
#include "format_word.hpp"
#include "kernel_set.hpp"
#include "output_writer.hpp"
#include "test_kit.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;

double seconds_with(const kernel_set& kernels, const std::string& text,
                    const prepared_format& format, int null_device) {
  testing::chunked_source source(text, READ_BLOCK);
  word_reader reader(source, text_convention::lf, testing::reader_storage(), kernels);
  const auto writer = std::make_unique<output_writer>(null_device, kernels);
  const auto start = std::chrono::steady_clock::now();
  word_batch batch;
  while (reader.next_batch(batch) == read_result::words) writer->write_words(format, batch);
  writer->flush();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // bench/run names each set to the tool through WORDFMT_KERNELS.
  if (argc == 2 && std::strcmp(argv[1], "--names") == 0) {
    for (const kernel_set& set : testing::available_kernel_sets()) {
      std::printf("%.*s\n", static_cast<int>(set.name.size()), set.name.data());
    }
    return 0;
  }
  std::size_t size = std::size_t{32} << 20;
  int rounds = 11;
  for (int at = 1; at + 1 < argc; at += 2) {
    if (std::strcmp(argv[at], "--size") == 0) size = std::strtoull(argv[at + 1], nullptr, 10);
    if (std::strcmp(argv[at], "--rounds") == 0) rounds = std::atoi(argv[at + 1]);
  }
  std::string text;
  wordfmt_bench::make_corpus({.size = size, .mix = wordfmt_bench::word_mix::path_like},
                             [&](std::string_view piece) { text += piece; });
  const prepared_format format(text_convention::lf, parse_format("-+%s & \n"));
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::vector<kernel_set> sets = testing::available_kernel_sets();
  std::vector<std::vector<double>> times(sets.size()), ratios(sets.size());
  for (int round = 0; round <= rounds; ++round) {
    std::vector<double> seconds(sets.size());
    // Alternate the order, so that no set always follows another; round 0 only warms up.
    for (std::size_t at = 0; at < sets.size(); ++at) {
      const std::size_t index = round % 2 == 0 ? at : sets.size() - 1 - at;
      seconds[index] = seconds_with(sets[index], text, format, null_device);
    }
    if (round == 0) continue;
    for (std::size_t at = 0; at < sets.size(); ++at) {
      times[at].push_back(seconds[at]);
      ratios[at].push_back(seconds.back() / seconds[at]);
    }
  }
  std::printf("%zu MiB of path-like words, format '-+%%s & \\n', %d paired rounds\n", size >> 20,
              rounds);
  std::printf(
      "| set | median s | portable ÷ set, median of paired rounds |\n| --- | ---: | ---: |\n");
  for (std::size_t at = 0; at < sets.size(); ++at) {
    std::printf("| %.*s | %.4f | %.2f |\n", static_cast<int>(sets[at].name.size()),
                sets[at].name.data(), median(times[at]), median(ratios[at]));
  }
  return 0;
}
