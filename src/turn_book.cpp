#include "turn_book.hpp"

#include <cassert>

namespace wordfmt {

turn_book::turn_book(std::size_t outputs) : outputs_(outputs) {
  assert(outputs > 0 && outputs <= MOST_OUTPUTS);
}

std::optional<std::size_t> turn_book::free_output() const {
  for (std::size_t output = 0; output < outputs_; ++output) {
    if (held_[output].now == state::free) return output;
  }
  return std::nullopt;
}

std::uint64_t turn_book::take(std::size_t output) {
  held& taken = held_[output];
  assert(taken.now == state::free && !over_);
  taken = held{};
  taken.now = state::formatting;
  taken.piece = next_piece_;
  return next_piece_++;
}

void turn_book::hand_over(std::size_t output, std::size_t count) {
  held& full = held_[output];
  assert(full.now == state::formatting);
  full.now = state::handed_over;
  full.count = count;
  full.whole = false;
}

bool turn_book::given_back(std::size_t output) const {
  return held_[output].now == state::formatting;
}

void turn_book::finish(std::size_t output, std::size_t count, piece_words words) {
  held& done = held_[output];
  assert(done.now == state::formatting);
  done.now = state::finished;
  done.count = count;
  done.whole = true;
  done.words = words;
}

std::optional<std::size_t> turn_book::output_in_turn() const {
  if (over_) return std::nullopt;
  for (std::size_t output = 0; output < outputs_; ++output) {
    const held& next = held_[output];
    const bool ready = next.now == state::handed_over || next.now == state::finished;
    if (next.piece == turn_ && ready) return output;
  }
  return std::nullopt;
}

std::optional<turn_book::write_job> turn_book::next_job() {
  const std::optional<std::size_t> output = output_in_turn();
  if (!output) return std::nullopt;
  held& next = held_[*output];
  next.now = state::writing;
  return write_job{*output, next.count, !failure_};
}

void turn_book::job_done(std::size_t output, std::size_t written, int error) {
  held& done = held_[output];
  assert(done.now == state::writing && done.piece == turn_ && written <= done.count);
  if (error != 0 && !failure_) failure_ = write_failure{error, position_ + written};
  position_ += done.count;
  if (!done.whole) {
    done.now = state::formatting;
  } else {
    done.now = state::free;
    ++turn_;
    if (done.words.ends_run) end_with(done.words.outcome, done.words.read_error);
  }
  if (!over_ && failure_ && past_failed_block()) end_with(words_outcome::write_failed, 0);
}

void turn_book::end_with(words_outcome outcome, int read_error) {
  over_ = true;
  outcome_ = {outcome, read_error, 0};
  if (!failure_) return;
  outcome_.write_error = failure_->error;
  // Only a failure in the serial run's last, partial block comes after a message of its own.
  const bool reported_first =
      outcome == words_outcome::read_error || outcome == words_outcome::word_too_long;
  if (!reported_first || past_failed_block())
    outcome_ = {words_outcome::write_failed, 0, failure_->error};
}

bool turn_book::past_failed_block() const {
  return position_ >= (failure_->at / SERIAL_BLOCK + 1) * SERIAL_BLOCK;
}

}  // namespace wordfmt
