#include "kernel_set.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "byte_scan.hpp"
#include "format_plan.hpp"
#include "output_writer.hpp"
#include "test_kit.hpp"
#include "word_reader.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace wordfmt {

// Here, in the type's own namespace, for gtest to find: a set is known by its name.
void PrintTo(const kernel_set& set, std::ostream* out) {
  *out << set.name;
}

namespace {

std::uint64_t expected_mask(const std::string& window, std::string_view bytes) {
  std::uint64_t mask = 0;
  for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
    mask |= std::uint64_t{bytes.find(window[at]) != std::string_view::npos} << at;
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
    // And each one at every place of a window.
    for (unsigned byte = first; byte < first + 64; ++byte) {
      std::string shifted = window.substr(byte - first) + window.substr(0, byte - first);
      windows.push_back(shifted);
    }
  }
  for (const char byte : {'\x08', '\x0e', '\x1f', '!', '\x89', '\x8d', '\xa0', '\0', ' '}) {
    windows.push_back(std::string(MASK_WINDOW, byte));
  }
  testing::random_bytes random{7};
  const std::string alphabet = " \t\n\v\f\rax\x88\x8a\x0c\x1a\x8d\xa0";
  for (int count = 0; count < 50; ++count) {
    std::string window;
    for (std::size_t at = 0; at < MASK_WINDOW; ++at) {
      window += alphabet[random.next() % alphabet.size()];
    }
    windows.push_back(window);
  }
  return windows;
}

// Every row of the table; a set the processor lacks is skipped, not dropped.
class kernel_sets_agree : public ::testing::TestWithParam<kernel_set> {
 protected:
  void SetUp() override {
    if (!GetParam().runs_here()) GTEST_SKIP() << "this processor lacks " << GetParam().name;
  }
  const word_path& path() const { return *GetParam().path; }
};

INSTANTIATE_TEST_SUITE_P(table, kernel_sets_agree, ::testing::ValuesIn(kernel_sets()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(kernel_sets_agree, marking_the_six_whitespace_bytes_and_the_returns) {
  for (const std::string& window : mask_windows()) {
    const std::uint64_t expected = expected_mask(window, " \t\n\v\f\r");
    EXPECT_EQ(path().whitespace_mask(window.data()), expected) << testing::printable(window);
    std::uint64_t returns = 0;
    EXPECT_EQ(path().whitespace_and_returns(window.data(), returns), expected);
    EXPECT_EQ(returns, expected_mask(window, "\r")) << testing::printable(window);
  }
}

TEST_P(kernel_sets_agree, marking_one_byte) {
  for (const std::string& window : mask_windows()) {
    for (const char byte : {'\x1a', '\r', '\x88', '\0'}) {
      EXPECT_EQ(path().matching_bytes(window.data(), byte), expected_mask(window, {&byte, 1}))
          << testing::printable(window) << ", byte " << int{static_cast<unsigned char>(byte)};
    }
  }
}

TEST_P(kernel_sets_agree, counting_bits_and_finding_the_lowest) {
  testing::random_bytes random{9};
  std::vector<std::uint64_t> patterns = {1, 2, 0x8000000000000000, ~0ull, 0x00ff00ff00ff00f0};
  for (int count = 0; count < 100; ++count) patterns.push_back(random.next() << 31 ^ random.next());
  for (const std::uint64_t bits : patterns) {
    unsigned expected_count = 0;
    for (unsigned at = 0; at < 64; ++at) expected_count += (bits >> at) & 1;
    EXPECT_EQ(path().count_bits(bits), expected_count) << bits;
    EXPECT_EQ(path().lowest_bit(bits), static_cast<unsigned>(std::countr_zero(bits))) << bits;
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
  testing::random_bytes random{11};
  for (int count = 0; count < 30; ++count) {
    std::string input;
    const std::size_t length = random.next() % 300;
    for (std::size_t at = 0; at < length; ++at) input += "\r\nab\r"[random.next() % 5];
    inputs.push_back(input);
  }
  return inputs;
}

// The copy may store whole lanes past the bytes it keeps, but never past the room it was given.
TEST_P(kernel_sets_agree, dropping_carriage_returns_within_the_room_given) {
  for (const std::string& input : carriage_return_inputs()) {
    std::string expected = input;
    std::erase(expected, '\r');
    std::string copied(input.size() + 16, '?');
    const std::size_t kept =
        path().copy_without_carriage_returns(input.data(), input.size(), copied.data());
    EXPECT_EQ(copied.substr(0, kept), expected) << testing::printable(input);
    EXPECT_EQ(copied.substr(input.size()), std::string(16, '?')) << testing::printable(input);
  }
}

#if defined(__x86_64__)
bool processor_has_avx2_bmi1_and_popcnt() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}
// The compiler's runtime asks the system too, as the tool does, whether it saves the registers.
bool processor_has_avx512_sets_features() {
  __builtin_cpu_init();
  return processor_has_avx2_bmi1_and_popcnt() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}
#endif

// The fastest set the processor runs is the one the run takes, once the work repays the
// question: the reader's and the writer's choice, through the driver's own loop.
TEST(kernel_choice, takes_the_fastest_set_once_the_work_repays_asking) {
  std::string_view expected = baseline_kernel_set().name;
#if defined(__x86_64__)
  EXPECT_EQ(expected, "sse2");
  if (processor_has_avx2_bmi1_and_popcnt()) expected = "avx2";
  if (processor_has_avx512_sets_features()) expected = "avx512";
#elif defined(__aarch64__)
  EXPECT_EQ(expected, "neon");
#endif
  EXPECT_EQ(best_kernel_set().name, expected);
  std::optional<kernel_set> chosen;
  EXPECT_EQ(kernels_for(chosen, 0).name, baseline_kernel_set().name);
  EXPECT_EQ(kernels_for(chosen, WORK_WORTH_ASKING - 1).name, baseline_kernel_set().name);
  EXPECT_EQ(kernels_for(chosen, WORK_WORTH_ASKING).name, expected);
  // Kept from then on, whatever the work.
  EXPECT_EQ(kernels_for(chosen, 0).name, expected);
  EXPECT_EQ(kernels_for(chosen, std::size_t{1} << 30).name, expected);

  // The reader and the writer of a run each start on the baseline and move to that set.
  std::string words;
  while (words.size() < 4 * WORK_WORTH_ASKING) words += "word ";
  testing::chunked_source source(words, 4096);
  word_reader reader(source, text_convention::lf, testing::reader_storage());
  const int null_device = open("/dev/null", O_WRONLY);
  auto writer = std::make_unique<output_writer>(null_device);
  const prepared_format format(text_convention::lf, parse_format("%s\n"));
  std::vector<std::string_view> reader_sets, writer_sets;
  word_batch batch;
  while (reader.next_batch(batch) == read_result::words) {
    writer->write_words(format, batch);
    if (reader_sets.empty() || reader_sets.back() != reader.kernels_used()) {
      reader_sets.push_back(reader.kernels_used());
    }
    if (writer_sets.empty() || writer_sets.back() != writer->kernels_used()) {
      writer_sets.push_back(writer->kernels_used());
    }
  }
  close(null_device);
  std::vector<std::string_view> sets = {baseline_kernel_set().name};
  if (expected != sets.front()) sets.push_back(expected);
  EXPECT_EQ(reader_sets, sets);
  EXPECT_EQ(writer_sets, sets);
}

// WORDFMT_KERNELS picks a set where this processor runs it; any other name, a set this build or
// processor lacks among them, falls back to the fastest, so a set is never run where it cannot.
TEST(kernel_choice, takes_a_set_by_name_only_where_the_processor_runs_it) {
  for (const kernel_set& set : kernel_sets()) {
    EXPECT_EQ(kernel_set_named(set.name).name, set.runs_here() ? set.name : best_kernel_set().name);
  }
  for (const std::string_view name : {"", "neon", "avx2 ", "AVX2", "avx1024"}) {
    const bool built =
        std::ranges::any_of(kernel_sets(), [&](const kernel_set& set) { return set.name == name; });
    if (!built) {
      EXPECT_EQ(kernel_set_named(name).name, best_kernel_set().name) << name;
    }
  }
}

// Each row runs its own set's code: a row pointed at another set's path would pass every
// comparison with the portable set, and the run would never use the set it names.
TEST(kernel_choice, gives_each_set_a_path_of_its_own) {
  const std::span<const kernel_set> sets = kernel_sets();
  for (std::size_t first = 0; first < sets.size(); ++first) {
    for (std::size_t second = first + 1; second < sets.size(); ++second) {
      EXPECT_NE(sets[first].path, sets[second].path) << sets[first].name << sets[second].name;
      EXPECT_NE(sets[first].path->scan, sets[second].path->scan) << sets[first].name;
      EXPECT_NE(sets[first].path->write_words, sets[second].path->write_words) << sets[first].name;
      EXPECT_NE(sets[first].path->whitespace_mask, sets[second].path->whitespace_mask)
          << sets[first].name;
    }
  }
}

}  // namespace
}  // namespace wordfmt
