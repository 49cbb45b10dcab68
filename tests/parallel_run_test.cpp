// The parallel run against the serial one: the same bytes and the same ending, whatever the
// pieces, the threads, where the output goes and the convention, and wherever a cut falls among
// CRs, Ctrl-Z, long words and no whitespace at all.

#include "parallel_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "byte_comparison.hpp"
#include "format_plan.hpp"
#include "format_word.hpp"
#include "format_words.hpp"
#include "test_kit.hpp"
#include "translate_format.hpp"

#if WORDFMT_PARALLEL

namespace wordfmt::testing {
namespace {

constexpr std::size_t WORD_LIMIT = WORD_CAPACITY;

struct prepared {
  explicit prepared(const char* format, text_convention convention)
      : text(translate_format(format).text), plan(parse_format(text)), ready(convention, plan) {}
  std::string text;
  format_plan plan;
  prepared_format ready;
};

// A file in memory, which pieces read at their offsets.
class memory_file {
 public:
  explicit memory_file(std::string_view bytes = {}) : descriptor_(memfd_create("wordfmt", 0)) {
    if (descriptor_ < 0) throw std::runtime_error("memfd_create");
    if (!bytes.empty() && write(descriptor_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
      throw std::runtime_error("write");
    }
    lseek(descriptor_, 0, SEEK_SET);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() { close(descriptor_); }
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

struct serial_run {
  std::string bytes;
  words_outcome outcome;
};

serial_run run_serially(const prepared_format& format, std::string_view input,
                        text_convention convention) {
  memory_file in(input);
  memory_file out;
  file_source source(in.descriptor());
  word_reader reader(source, convention, reader_storage());
  auto writer = std::make_unique<output_writer>(out.descriptor());
  const words_outcome outcome = format_words(reader, format, *writer, false);
  writer->flush();
  return {read_whole(out.descriptor()), outcome};
}

// Where a parallel run's output goes, and how it gets there.
enum class sink {
  file_at_offsets,  // a file that already holds a head, its offset at the end
  appended_file,    // the same, opened for appending: written in order
  pipe,             // drained by a thread as it comes
};
constexpr sink ALL_SINKS[] = {sink::file_at_offsets, sink::appended_file, sink::pipe};

const std::string HEAD = "head\n";

struct parallel_run {
  std::string bytes;  // after the head, for the files
  parallel_outcome outcome;
  bool ran = false;
  off_t final_offset = 0;
};

parallel_run run_in_pieces(const prepared_format& format, std::string_view input,
                           text_convention convention, std::size_t workers, std::size_t piece_size,
                           sink to) {
  memory_file in(input);
  const parallel_plan plan{
      .workers = workers,
      .place = to == sink::file_at_offsets ? placement::at_offsets : placement::in_order,
      .piece_size = piece_size};
  parallel_run result;
  if (to == sink::pipe) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    std::thread drain([&] {
      char block[65536];
      for (ssize_t count; (count = read(ends[0], block, sizeof block)) > 0;) {
        result.bytes.append(block, static_cast<std::size_t>(count));
      }
    });
    const auto outcome = format_in_pieces(in.descriptor(), ends[1], format, convention, plan);
    close(ends[1]);
    drain.join();
    close(ends[0]);
    result.ran = outcome.has_value();
    if (outcome) result.outcome = *outcome;
    return result;
  }
  memory_file out(HEAD);
  lseek(out.descriptor(), 0, SEEK_END);
  if (to == sink::appended_file) fcntl(out.descriptor(), F_SETFL, O_APPEND);
  const auto outcome =
      format_in_pieces(in.descriptor(), out.descriptor(), format, convention, plan);
  result.ran = outcome.has_value();
  if (outcome) result.outcome = *outcome;
  result.final_offset = lseek(out.descriptor(), 0, SEEK_CUR);
  const std::string whole = read_whole(out.descriptor());
  EXPECT_EQ(whole.substr(0, HEAD.size()), HEAD);
  result.bytes = whole.substr(std::min(HEAD.size(), whole.size()));
  return result;
}

const char* name_of(sink to) {
  switch (to) {
    case sink::file_at_offsets:
      return "a file written at offsets";
    case sink::appended_file:
      return "an appended file";
    case sink::pipe:
      return "a pipe";
  }
  return "";
}

// Compares every way of running the input in pieces of `piece_size` with the serial run.
void expect_same_as_serial(std::string_view input, std::size_t piece_size,
                           std::initializer_list<const char*> formats,
                           std::initializer_list<std::size_t> workers = {2, 8}) {
  for (const text_convention convention : {text_convention::lf, text_convention::crlf}) {
    for (const char* format_text : formats) {
      const prepared format(format_text, convention);
      const serial_run serial = run_serially(format.ready, input, convention);
      for (const std::size_t threads : workers) {
        for (const sink to : ALL_SINKS) {
          SCOPED_TRACE(std::string(convention == text_convention::lf ? "lf" : "crlf") + ", " +
                       format_text + ", " + std::to_string(threads) + " threads, pieces of " +
                       std::to_string(piece_size) + ", to " + name_of(to));
          const parallel_run parallel =
              run_in_pieces(format.ready, input, convention, threads, piece_size, to);
          ASSERT_TRUE(parallel.ran);
          EXPECT_EQ(parallel.outcome.outcome, serial.outcome);
          EXPECT_EQ(parallel.outcome.write_error, 0);
          EXPECT_TRUE(same_bytes(parallel.bytes, serial.bytes));
          if (to != sink::pipe) {
            EXPECT_EQ(parallel.final_offset, off_t(HEAD.size() + serial.bytes.size()));
          }
        }
      }
    }
  }
}

// Bytes from `alphabet`, each drawn in turn.
std::string random_text(std::uint64_t seed, std::size_t length, std::string_view alphabet) {
  random_bytes random{seed};
  std::string text;
  while (text.size() < length) text += alphabet[random.next() % alphabet.size()];
  return text;
}

struct input_case {
  std::string name;
  std::string (*make)(std::size_t length);
};

const input_case INPUT_CASES[] = {
    {"words_and_every_whitespace",
     [](std::size_t length) { return random_text(1, length, "abcdefgh \n\t\v\f\r"); }},
    {"runs_of_returns_between_and_inside_words",
     [](std::size_t length) { return random_text(2, length, "ab\r\r\r\r\r\r \r\n"); }},
    {"returns_before_every_blank",
     [](std::size_t length) {
       std::string text;
       for (std::size_t index = 0; text.size() < length; ++index) {
         text.append("w").append(std::to_string(index)).append(index % 3 == 0 ? "\r\r\n" : "\r ");
       }
       return text;
     }},
    {"a_ctrl_z_in_the_middle",
     [](std::size_t length) {
       std::string text = random_text(3, length, "abc  \r\n");
       text[length / 2] = END_OF_FILE_MARK;
       text[length * 3 / 4] = END_OF_FILE_MARK;
       return text;
     }},
    {"words_longer_than_the_cut_search",
     [](std::size_t length) {
       std::string text;
       for (std::size_t index = 1; text.size() < length; ++index) {
         text.append(index * 1999 % 9000, 'a' + index % 26).append(index % 2 ? " " : "\r\n");
       }
       return text;
     }},
    {"no_whitespace_at_all", [](std::size_t length) { return std::string(length, 'w'); }},
    {"whitespace_only", [](std::size_t length) { return random_text(4, length, " \n\r\t"); }},
    {"empty", [](std::size_t) { return std::string(); }},
};

struct piece_case {
  std::size_t piece_size;
  std::size_t input_length;  // small where pieces are tiny: each piece reads its cut's block
};

void PrintTo(const input_case& input, std::ostream* out) {
  *out << input.name;
}
void PrintTo(const piece_case& piece, std::ostream* out) {
  *out << "pieces of " << piece.piece_size << " in " << piece.input_length << " bytes";
}
const piece_case PIECE_CASES[] = {{1, 1500}, {7, 4000}, {100, 30'000}, {4096, 120'000}};

class pieces : public ::testing::TestWithParam<std::tuple<input_case, piece_case>> {};

TEST_P(pieces, write_what_the_serial_run_writes) {
  const auto& [input, piece] = GetParam();
  expect_same_as_serial(input.make(piece.input_length), piece.piece_size, {"<!s>\\n", "!-4.2s|"});
}

INSTANTIATE_TEST_SUITE_P(each, pieces,
                         ::testing::Combine(::testing::ValuesIn(INPUT_CASES),
                                            ::testing::ValuesIn(PIECE_CASES)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_in_pieces_of_" +
                                  std::to_string(std::get<1>(info.param).piece_size);
                         });

// Each piece writes far more than it may hold until its turn, so it writes as it goes.
TEST(pieces_outgrowing_their_held_output, write_in_turn_as_they_go) {
  expect_same_as_serial(INPUT_CASES[0].make(400'000), 65536, {"!300s"}, {3, 8});
}

TEST(pieces_with_a_word_too_long, end_where_the_serial_run_ends) {
  const std::string input = random_text(5, 300'000, "abc \n") + std::string(WORD_LIMIT + 1, 'w') +
                            " " + random_text(6, 300'000, "abc \n");
  expect_same_as_serial(input, 65536, {"<!s>\\n"}, {3});
}

// A failed write stops every piece after it: the reader has a prefix of the serial output.
TEST(pieces_to_a_closed_pipe, stop_at_the_first_failed_write) {
  const prepared format("<!s>\\n", text_convention::lf);
  const std::string input = random_text(7, 2'000'000, "abcdef \n");
  const std::string serial = run_serially(format.ready, input, text_convention::lf).bytes;
  memory_file in(input);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::string taken;
  std::thread reader([&] {
    char block[4096];
    while (taken.size() < 100'000) {
      const ssize_t count = read(ends[0], block, sizeof block);
      if (count <= 0) break;
      taken.append(block, static_cast<std::size_t>(count));
    }
    close(ends[0]);
  });
  const auto outcome =
      format_in_pieces(in.descriptor(), ends[1], format.ready, text_convention::lf,
                       {.workers = 4, .place = placement::in_order, .piece_size = 4096});
  reader.join();
  close(ends[1]);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->outcome, words_outcome::write_failed);
  EXPECT_EQ(outcome->write_error, EPIPE);
  EXPECT_EQ(serial.substr(0, taken.size()), taken);
}

const prepared_format& any_format() {
  static const prepared format("<!s>\\n", text_convention::lf);
  return format.ready;
}

// A regular file of `size` bytes, for the plans.
class sized_file {
 public:
  explicit sized_file(off_t size) : file_() { EXPECT_EQ(ftruncate(file_.descriptor(), size), 0); }
  int descriptor() const { return file_.descriptor(); }

 private:
  memory_file file_;
};

TEST(parallel_plan, starts_threads_only_for_a_large_regular_file) {
  const sized_file large(PARALLEL_FROM);
  const sized_file small(PARALLEL_FROM - 1);
  const sized_file output(0);
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: every run is serial";
  EXPECT_TRUE(plan_parallel_run(large.descriptor(), output.descriptor(), any_format(), nullptr));
  EXPECT_FALSE(plan_parallel_run(small.descriptor(), output.descriptor(), any_format(), nullptr));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(plan_parallel_run(ends[0], output.descriptor(), any_format(), nullptr));
  close(ends[0]);
  close(ends[1]);
  // From the offset on: what is left to read is small.
  lseek(large.descriptor(), 1, SEEK_SET);
  EXPECT_FALSE(plan_parallel_run(large.descriptor(), output.descriptor(), any_format(), nullptr));
}

TEST(parallel_plan, takes_its_threads_from_the_limit_given) {
  const sized_file input(PARALLEL_FROM);
  const sized_file output(0);
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: every run is serial";
  const std::size_t machine =
      plan_parallel_run(input.descriptor(), output.descriptor(), any_format(), nullptr)->workers;
  EXPECT_LE(machine, MOST_WORKERS);
  EXPECT_FALSE(plan_parallel_run(input.descriptor(), output.descriptor(), any_format(), "1"));
  EXPECT_EQ(plan_parallel_run(input.descriptor(), output.descriptor(), any_format(), "2")->workers,
            2U);
  EXPECT_EQ(
      plan_parallel_run(input.descriptor(), output.descriptor(), any_format(), "999")->workers,
      machine);
  // Anything but a positive number is no limit.
  for (const char* ignored : {"", "0", "-2", "two", "2x"}) {
    SCOPED_TRACE(ignored);
    EXPECT_EQ(
        plan_parallel_run(input.descriptor(), output.descriptor(), any_format(), ignored)->workers,
        machine);
  }
}

// A wide format writes far more a word: its pieces are smaller, so that each fits what it holds,
// and one that would need them smaller still runs serially.
TEST(parallel_plan, cuts_smaller_pieces_for_a_format_that_writes_more) {
  const sized_file input(PARALLEL_FROM);
  const sized_file output(0);
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: every run is serial";
  const auto plan_for = [&](const char* format_text) {
    const prepared format(format_text, text_convention::lf);
    return plan_parallel_run(input.descriptor(), output.descriptor(), format.ready, nullptr);
  };
  EXPECT_EQ(plan_for("!s")->piece_size, PIECE_SIZE);
  EXPECT_LT(plan_for("!-40s|")->piece_size, plan_for("!-20s\\n")->piece_size);
  EXPECT_GE(plan_for("!-40s|")->piece_size, SMALLEST_PIECE);
  EXPECT_FALSE(plan_for("!-200s\\n"));
  EXPECT_FALSE(plan_for("!-2000000s"));
}

// At offsets only where a serial run would only grow the file from where it starts.
TEST(parallel_plan, writes_at_offsets_only_where_a_serial_run_would_only_grow_the_file) {
  const sized_file input(PARALLEL_FROM);
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: every run is serial";
  const auto placement_to = [&](int output) {
    return plan_parallel_run(input.descriptor(), output, any_format(), nullptr)->place;
  };
  const sized_file empty(0);
  EXPECT_EQ(placement_to(empty.descriptor()), placement::at_offsets);
  const sized_file longer(100);
  EXPECT_EQ(placement_to(longer.descriptor()), placement::in_order);
  lseek(longer.descriptor(), 100, SEEK_SET);
  EXPECT_EQ(placement_to(longer.descriptor()), placement::at_offsets);
  lseek(longer.descriptor(), 200, SEEK_SET);  // past the end, as a serial run may start too
  EXPECT_EQ(placement_to(longer.descriptor()), placement::at_offsets);
  fcntl(longer.descriptor(), F_SETFL, O_APPEND);
  EXPECT_EQ(placement_to(longer.descriptor()), placement::in_order);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(placement_to(null), placement::in_order);
  close(null);
}

}  // namespace
}  // namespace wordfmt::testing

#endif
