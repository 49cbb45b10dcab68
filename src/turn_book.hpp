#pragma once
// The rules of a run in pieces, in one place: which held output a piece is formatted into,
// whose bytes are written next and what becomes of them, and how the run ends. Whichever
// thread asks writes, one at a time. It does no I/O and starts no thread: the run asks it under
// its one lock, and each held output's bytes belong to whoever its state names (the formatter
// while formatting, the thread that took its job while writing, nobody else). The output it
// leaves is a prefix of the serial run's, by construction: bytes are taken strictly in turn, and
// after a failure nothing more is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format_words.hpp"
#include "output_writer.hpp"

namespace wordfmt {

// How a piece's words ended, once it is formatted whole.
struct piece_words {
  words_outcome outcome = words_outcome::words_ended;
  int read_error = 0;
  // The serial run stops here too: the input's end, a Ctrl-Z, a read that came up short of the
  // piece's end, a read error or a word too long.
  bool ends_run = false;
};

// How the whole run ended, as the serial run would have ended it.
struct run_outcome {
  words_outcome outcome = words_outcome::words_ended;
  int read_error = 0;   // errno, after read_error
  int write_error = 0;  // errno of the failed write, 0 if none
};

class turn_book {
 public:
  static constexpr std::size_t MOST_OUTPUTS = 8;
  // The serial run writes its output in blocks of this size, each as it fills: where a write
  // fails decides whether it still met how the words end.
  static constexpr std::size_t SERIAL_BLOCK = output_writer::BUFFER_SIZE;

  explicit turn_book(std::size_t outputs);

  // A formatter's questions and reports.
  std::optional<std::size_t> free_output() const;
  // The next piece of the input, to be formatted into `output`; its number.
  std::uint64_t take(std::size_t output);
  // `output` is full with `count` bytes, and its piece goes on: the formatter waits until the
  // writer gives it back, or the run is over.
  void hand_over(std::size_t output, std::size_t count);
  bool given_back(std::size_t output) const;
  // The piece in `output` is formatted whole: its last `count` bytes, and how its words ended.
  void finish(std::size_t output, std::size_t count, piece_words words);

  // The writer's.
  struct write_job {
    std::size_t output;
    std::size_t count;
    bool write;  // false after a failure: the bytes only count toward where the words end
  };
  // The bytes whose turn it is, if they are there and no other job is out: one writer at a
  // time, whichever thread asks, from here to job_done.
  std::optional<write_job> next_job();
  // `written` of the job's bytes reached the output, and `error` is why the rest did not.
  void job_done(std::size_t output, std::size_t written, int error);

  bool over() const { return over_; }
  run_outcome outcome() const { return outcome_; }

 private:
  enum class state { free, formatting, handed_over, finished, writing };
  struct held {
    state now = state::free;
    std::uint64_t piece = 0;
    std::size_t count = 0;
    bool whole = false;  // `count` is the piece's last bytes
    piece_words words;
  };
  struct write_failure {
    int error;
    std::uint64_t at;  // the first byte of the output not written
  };

  std::optional<std::size_t> output_in_turn() const;
  void end_with(words_outcome outcome, int read_error);
  // Past the serial block that holds the failed byte: by then the serial run had seen its
  // write fail before it saw how the words end.
  bool past_failed_block() const;

  std::array<held, MOST_OUTPUTS> held_{};
  std::size_t outputs_;
  std::uint64_t next_piece_ = 0;
  std::uint64_t turn_ = 0;      // the piece whose bytes go next
  std::uint64_t position_ = 0;  // where they go in the output, written or not
  std::optional<write_failure> failure_;
  bool over_ = false;
  run_outcome outcome_;
};

}  // namespace wordfmt
