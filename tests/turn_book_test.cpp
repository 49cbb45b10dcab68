// The rules of a run in pieces, driven through the orders of events the threads can make: the
// writer takes bytes strictly in turn, a piece that ends the words ends the run there, and after
// a failed write the run ends as the serial run would, with or without the words' own message.

#include "turn_book.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace wordfmt::testing {
namespace {

constexpr std::size_t KIB = 1024;
constexpr piece_words GOES_ON{};
constexpr piece_words LAST{.ends_run = true};
constexpr piece_words TOO_LONG{.outcome = words_outcome::word_too_long, .ends_run = true};
constexpr piece_words READ_ERROR{
    .outcome = words_outcome::read_error, .read_error = EIO, .ends_run = true};

// The writer's side, checked at each step.
void expect_job(turn_book& book, std::size_t output, std::size_t count, bool write) {
  const std::optional<turn_book::write_job> job = book.next_job();
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->output, output);
  EXPECT_EQ(job->count, count);
  EXPECT_EQ(job->write, write);
}

void write_whole(turn_book& book, std::size_t output, std::size_t count) {
  expect_job(book, output, count, true);
  book.job_done(output, count, 0);
}

void expect_outcome(const turn_book& book, words_outcome outcome, int read_error, int write_error) {
  EXPECT_TRUE(book.over());
  EXPECT_EQ(book.outcome().outcome, outcome);
  EXPECT_EQ(book.outcome().read_error, read_error);
  EXPECT_EQ(book.outcome().write_error, write_error);
}

TEST(turn_book, writes_pieces_in_turn_whichever_finishes_first) {
  turn_book book(4);
  EXPECT_EQ(book.take(0), 0U);
  EXPECT_EQ(book.take(1), 1U);
  EXPECT_EQ(book.take(2), 2U);
  book.finish(2, 30, LAST);
  book.finish(1, 20, GOES_ON);
  EXPECT_FALSE(book.next_job());  // the first piece is still being formatted
  EXPECT_EQ(book.free_output(), std::optional<std::size_t>(3));
  book.finish(0, 10, GOES_ON);
  write_whole(book, 0, 10);
  EXPECT_EQ(book.free_output(), std::optional<std::size_t>(0));
  write_whole(book, 1, 20);
  EXPECT_FALSE(book.over());
  write_whole(book, 2, 30);
  expect_outcome(book, words_outcome::words_ended, 0, 0);
  EXPECT_FALSE(book.next_job());
}

TEST(turn_book, gives_a_streaming_piece_its_output_back_once_written) {
  turn_book book(2);
  book.take(0);
  book.take(1);
  book.finish(1, 5, LAST);
  book.hand_over(0, 400 * KIB);
  EXPECT_FALSE(book.given_back(0));
  expect_job(book, 0, 400 * KIB, true);
  EXPECT_FALSE(book.given_back(0));  // being written
  book.job_done(0, 400 * KIB, 0);
  EXPECT_TRUE(book.given_back(0));
  EXPECT_FALSE(book.next_job());  // its piece goes on before the next may follow
  book.finish(0, 7, GOES_ON);
  write_whole(book, 0, 7);
  write_whole(book, 1, 5);
  expect_outcome(book, words_outcome::words_ended, 0, 0);
}

// A Ctrl-Z, a short read or a word too long: what later pieces formatted is never written.
TEST(turn_book, ends_the_run_at_the_first_piece_that_ends_the_words) {
  for (const piece_words ending : {LAST, TOO_LONG, READ_ERROR}) {
    SCOPED_TRACE(static_cast<int>(ending.outcome));
    turn_book book(3);
    book.take(0);
    book.take(1);
    book.take(2);
    book.finish(2, 10, GOES_ON);
    book.finish(1, 10, ending);
    book.finish(0, 10, GOES_ON);
    write_whole(book, 0, 10);
    write_whole(book, 1, 10);
    expect_outcome(book, ending.outcome, ending.read_error, 0);
    EXPECT_FALSE(book.next_job());
  }
}

TEST(turn_book, ends_a_streaming_piece_that_ends_the_words) {
  turn_book book(2);
  book.take(0);
  book.take(1);
  book.finish(1, 10, GOES_ON);
  book.hand_over(0, 300 * KIB);
  write_whole(book, 0, 300 * KIB);
  book.finish(0, 10, TOO_LONG);
  write_whole(book, 0, 10);
  expect_outcome(book, words_outcome::word_too_long, 0, 0);
}

// Where the serial run's write fails in a full block, it stops there, before it meets how the
// words end; in its last, partial block it reports the words first, then the write.
struct failure_case {
  const char* name;
  std::size_t first;         // the first piece's bytes, all of its output
  std::size_t written;       // of them, before the write failed
  std::size_t second;        // the second piece's bytes
  piece_words second_words;  // how it ends the words
  words_outcome outcome;
};

const failure_case FAILURES[] = {
    {"in_a_full_block", 200 * KIB, 10, 10 * KIB, TOO_LONG, words_outcome::write_failed},
    {"in_the_last_block_before_a_word_too_long", 100 * KIB, 70 * KIB, 10 * KIB, TOO_LONG,
     words_outcome::word_too_long},
    {"in_the_last_block_before_a_read_error", 100 * KIB, 70 * KIB, 10 * KIB, READ_ERROR,
     words_outcome::read_error},
    {"in_a_block_the_words_fill", 100 * KIB, 70 * KIB, 28 * KIB, TOO_LONG,
     words_outcome::write_failed},
    {"in_the_block_before_the_last", 100 * KIB, 70 * KIB, 30 * KIB, TOO_LONG,
     words_outcome::write_failed},
    {"in_the_last_block_where_the_words_just_end", 100 * KIB, 70 * KIB, 10 * KIB, LAST,
     words_outcome::write_failed},
};

class turn_book_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(turn_book_failure, ends_the_run_as_the_serial_run_would) {
  const failure_case& one = GetParam();
  turn_book book(2);
  book.take(0);
  book.take(1);
  book.finish(0, one.first, GOES_ON);
  book.finish(1, one.second, one.second_words);
  expect_job(book, 0, one.first, true);
  book.job_done(0, one.written, ENOSPC);
  if (!book.over()) {
    // Nothing more is written: the bytes only say where the words end.
    expect_job(book, 1, one.second, false);
    book.job_done(1, 0, 0);
  }
  const int read_error = one.outcome == words_outcome::read_error ? EIO : 0;
  expect_outcome(book, one.outcome, read_error, ENOSPC);
  EXPECT_FALSE(book.next_job());
}

INSTANTIATE_TEST_SUITE_P(each, turn_book_failure, ::testing::ValuesIn(FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// The piece that ended the words at a Ctrl-Z, whose own write then fails.
TEST(turn_book, reports_a_failed_write_of_the_piece_that_ends_the_words) {
  turn_book book(1);
  book.take(0);
  book.finish(0, 10 * KIB, LAST);
  expect_job(book, 0, 10 * KIB, true);
  book.job_done(0, 5 * KIB, EIO);
  expect_outcome(book, words_outcome::write_failed, 0, EIO);
}

// A streaming piece whose write fails is given nothing more to write; past the failed block the
// run is over, and the formatter waiting for its output back stops.
TEST(turn_book, stops_a_streaming_piece_after_a_failed_write) {
  turn_book book(2);
  book.take(0);
  book.take(1);
  book.finish(0, 100 * KIB, GOES_ON);
  expect_job(book, 0, 100 * KIB, true);
  book.job_done(0, 90 * KIB, EPIPE);
  EXPECT_FALSE(book.over());  // the block to 128 KiB may yet hold how the words end
  book.hand_over(1, 50 * KIB);
  expect_job(book, 1, 50 * KIB, false);
  book.job_done(1, 0, 0);
  expect_outcome(book, words_outcome::write_failed, 0, EPIPE);
  EXPECT_FALSE(book.next_job());
}

TEST(turn_book, keeps_the_first_failure) {
  turn_book book(2);
  book.take(0);
  book.take(1);
  book.hand_over(0, 10 * KIB);
  expect_job(book, 0, 10 * KIB, true);
  book.job_done(0, 0, EIO);
  book.finish(0, 10 * KIB, GOES_ON);
  expect_job(book, 0, 10 * KIB, false);
  book.job_done(0, 0, ENOSPC);
  book.finish(1, 100 * KIB, LAST);
  expect_job(book, 1, 100 * KIB, false);
  book.job_done(1, 0, 0);
  expect_outcome(book, words_outcome::write_failed, 0, EIO);
}

}  // namespace
}  // namespace wordfmt::testing
