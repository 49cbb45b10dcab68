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
#include "reference_runs.hpp"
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

// Compares every way of running the input in pieces of `piece_size` with the serial run.
void expect_same_as_serial(std::string_view input, std::size_t piece_size,
                           std::initializer_list<const char*> formats,
                           std::initializer_list<std::size_t> workers = {2, 4}) {
  const memory_file file(input);
  for (const text_convention convention : {text_convention::lf, text_convention::crlf}) {
    for (const char* format_text : formats) {
      const prepared format(format_text, convention);
      const reference_run serial = serial_run(file.descriptor(), format.ready, convention);
      for (const std::size_t threads : workers) {
        for (const sink to : ALL_SINKS) {
          SCOPED_TRACE(std::string(convention == text_convention::lf ? "lf" : "crlf") + ", " +
                       format_text + ", " + std::to_string(threads) + " threads, pieces of " +
                       std::to_string(piece_size) + ", to " + name_of(to));
          const reference_run parallel =
              pieces_run(file.descriptor(), format.ready, convention,
                         {.workers = threads, .piece_size = piece_size}, to);
          ASSERT_TRUE(parallel.ran);
          EXPECT_EQ(parallel.outcome.outcome, serial.outcome.outcome);
          EXPECT_EQ(parallel.outcome.write_error, 0);
          EXPECT_TRUE(same_bytes(parallel.bytes, serial.bytes));
          if (parallel.end) {
            EXPECT_EQ(*parallel.end, *serial.end);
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
  expect_same_as_serial(INPUT_CASES[0].make(400'000), 65536, {"!300s"}, {3, 4});
}

TEST(pieces_with_a_word_too_long, end_where_the_serial_run_ends) {
  const std::string input = random_text(5, 300'000, "abc \n") + std::string(WORD_LIMIT + 1, 'w') +
                            " " + random_text(6, 300'000, "abc \n");
  expect_same_as_serial(input, 65536, {"<!s>\\n"}, {3});
}

// A failed write stops every piece after it: the reader has a prefix of the serial output.
TEST(pieces_to_a_closed_pipe, stop_at_the_first_failed_write) {
  const prepared format("<!s>\\n", text_convention::lf);
  const memory_file in(random_text(7, 2'000'000, "abcdef \n"));
  const std::string serial = serial_run(in.descriptor(), format.ready, text_convention::lf).bytes;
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
  lseek(in.descriptor(), 0, SEEK_SET);
  const auto outcome = format_in_pieces(in.descriptor(), ends[1], format.ready, text_convention::lf,
                                        {.workers = 4, .piece_size = 4096});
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
  EXPECT_TRUE(plan_parallel_run(large.descriptor(), any_format(), 4, nullptr));
  EXPECT_FALSE(plan_parallel_run(small.descriptor(), any_format(), 4, nullptr));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(plan_parallel_run(ends[0], any_format(), 4, nullptr));
  close(ends[0]);
  close(ends[1]);
  // From the offset on: what is left to read is small.
  lseek(large.descriptor(), 1, SEEK_SET);
  EXPECT_FALSE(plan_parallel_run(large.descriptor(), any_format(), 4, nullptr));
}

struct thread_case {
  std::size_t cores;
  const char* limit;
  std::size_t workers;  // 0: serial
};

TEST(parallel_plan, takes_its_threads_from_the_cores_and_the_limit) {
  const sized_file input(PARALLEL_FROM);
  const thread_case cases[] = {
      {1, nullptr, 0},
      {2, nullptr, 2},
      {3, nullptr, 3},
      {64, nullptr, MOST_WORKERS},
      {64, "1", 0},
      {64, "2", 2},
      {3, "4", 3},
      {64, "999", MOST_WORKERS},
      // 2^64 + 2: read as a number past the cap, not wrapped to 2.
      {64, "18446744073709551618", MOST_WORKERS},
      {3, "018446744073709551618", 3},
      // Anything but a positive number is no limit.
      {3, "", 3},
      {3, "0", 3},
      {3, "-2", 3},
      {3, "two", 3},
      {3, "2x", 3},
  };
  for (const thread_case& one : cases) {
    SCOPED_TRACE(std::to_string(one.cores) + " cores, limit " + (one.limit ? one.limit : "none"));
    const auto plan = plan_parallel_run(input.descriptor(), any_format(), one.cores, one.limit);
    EXPECT_EQ(plan ? plan->workers : 0, one.workers);
  }
}

// A wide format writes far more a word: its pieces are smaller, so that each fits what it holds,
// and one that would need them smaller still runs serially.
TEST(parallel_plan, cuts_smaller_pieces_for_a_format_that_writes_more) {
  const sized_file input(PARALLEL_FROM);
  const auto plan_for = [&](const char* format_text) {
    const prepared format(format_text, text_convention::lf);
    return plan_parallel_run(input.descriptor(), format.ready, 4, nullptr);
  };
  EXPECT_EQ(plan_for("!s")->piece_size, PIECE_SIZE);
  EXPECT_EQ(plan_for("")->piece_size, PIECE_SIZE);
  EXPECT_LT(plan_for("!-40s|")->piece_size, plan_for("!-20s\\n")->piece_size);
  EXPECT_GE(plan_for("!-40s|")->piece_size, SMALLEST_PIECE);
  EXPECT_FALSE(plan_for("!-200s\\n"));
  EXPECT_FALSE(plan_for("!-2000000s"));
}

}  // namespace
}  // namespace wordfmt::testing

#endif
