// The turn book alone, driven through any order of the events its threads can make, against a
// model of the serial run. The input first scripts the run (how many held outputs, the pieces,
// each piece's bytes as the parts it hands over and how its words end, which write fails and
// how much of it goes through), then, a byte at a time, picks who acts next: a formatter that
// takes an output, one that hands over or finishes, or the writer. When the input runs out,
// everyone acts in turn until the run is over.
//
// The book must hand the writer every part of every piece exactly once, in the input's order;
// nothing may be written after a failure; a part handed over is given back only once written;
// the run must end, never wait on itself, and end as the serial run would: at the first piece
// that ends the words, or, after a failed write, where the serial run would have seen it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "turn_book.hpp"

namespace {

using namespace wordfmt;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "turn_book_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

class input_bytes {
 public:
  input_bytes(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  unsigned next() { return at_ == end_ ? 0 : *at_++; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

struct piece_script {
  std::vector<std::size_t> parts;  // the last is what finish() reports
  piece_words words;
};

// Sizes that cross the serial run's blocks, and empty parts.
std::size_t part_size(unsigned byte) {
  return byte % 4 == 0 ? 0 : std::size_t{byte} * 1024 + byte % 7;
}

piece_words words_of(unsigned byte, bool last) {
  switch (byte % 8) {
    case 0:
      return {.outcome = words_outcome::word_too_long, .ends_run = true};
    case 1:
      return {.outcome = words_outcome::read_error, .read_error = EIO, .ends_run = true};
    case 2:
      return {.ends_run = true};  // a Ctrl-Z, or a read that came up short
    default:
      return {.ends_run = last};
  }
}

struct run_script {
  std::size_t outputs;
  std::vector<piece_script> pieces;
  std::size_t failing_job;  // past the last: none fails
  unsigned written_eighths;
};

run_script script_of(input_bytes& in) {
  run_script run{};
  run.outputs = 1 + in.next() % turn_book::MOST_OUTPUTS;
  const std::size_t pieces = 1 + in.next() % 12;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    piece_script script;
    const std::size_t parts = 1 + in.next() % 4;
    for (std::size_t part = 0; part < parts; ++part) script.parts.push_back(part_size(in.next()));
    // The last piece always ends the run, as the input's end ends it.
    script.words = words_of(in.next(), piece + 1 == pieces);
    run.pieces.push_back(script);
  }
  run.failing_job = in.next();
  run.written_eighths = in.next() % 8;
  return run;
}

// How the serial run ends for the script, given where its first write failed, if one did.
run_outcome serial_outcome(const run_script& run, std::optional<std::uint64_t> failed_at,
                           int error) {
  std::uint64_t end = 0;
  for (const piece_script& piece : run.pieces) {
    for (const std::size_t part : piece.parts) end += part;
    if (!piece.words.ends_run) continue;
    if (!failed_at) return {piece.words.outcome, piece.words.read_error, 0};
    const std::uint64_t block = turn_book::SERIAL_BLOCK;
    const bool reported_first = piece.words.outcome == words_outcome::word_too_long ||
                                piece.words.outcome == words_outcome::read_error;
    if (reported_first && end / block * block <= *failed_at) {
      return {piece.words.outcome, piece.words.read_error, error};
    }
    return {words_outcome::write_failed, 0, error};
  }
  fail("no piece ends the run");
}

struct formatter {
  std::size_t piece;
  std::size_t next_part = 0;
  bool waiting = false;       // for its part back
  bool part_written = false;  // the writer has had it
};

class simulation {
 public:
  explicit simulation(const run_script& run) : run_(run), book_(run.outputs) {
    formatters_.resize(run.outputs);
  }

  // One event, chosen by `choice`; false if it could not happen.
  bool act(unsigned choice) {
    switch (choice % 3) {
      case 0:
        return take();
      case 1:
        return advance(choice / 3 % run_.outputs);
      default:
        return write();
    }
  }

  // Everyone in turn until the run is over; it must end.
  void finish_run() {
    for (std::size_t round = 0; !book_.over(); ++round) {
      check(round < 100'000, "the run never ended");
      bool moved = take();
      for (std::size_t output = 0; output < run_.outputs; ++output) moved |= advance(output);
      moved |= write();
      check(moved || book_.over(), "nobody can act, and the run is not over");
    }
  }

  void check_end() {
    check(!book_.next_job(), "a job after the run is over");
    const run_outcome expected = serial_outcome(run_, failed_at_, failed_at_ ? EIO : 0);
    const run_outcome got = book_.outcome();
    check(got.outcome == expected.outcome, "the run ends otherwise than the serial run");
    check(got.read_error == expected.read_error, "the read error is not the serial run's");
    check(got.write_error == expected.write_error, "the write error is not the first one");
  }

 private:
  bool take() {
    if (book_.over() || next_piece_ == run_.pieces.size()) return false;
    const std::optional<std::size_t> output = book_.free_output();
    if (!output) return false;
    check(!formatters_[*output], "a free output still has a formatter");
    check(book_.take(*output) == next_piece_, "pieces are not taken in order");
    formatters_[*output] = formatter{next_piece_++};
    return true;
  }

  bool advance(std::size_t output) {
    std::optional<formatter>& own = formatters_[output];
    if (!own || book_.over()) return false;
    const piece_script& script = run_.pieces[own->piece];
    if (own->waiting) {
      if (!book_.given_back(output)) return false;
      check(own->part_written, "an output given back before its part was written");
      own->waiting = false;
      own->part_written = false;
      return true;
    }
    const std::size_t count = script.parts[own->next_part];
    if (own->next_part + 1 < script.parts.size()) {
      book_.hand_over(output, count);
      ++own->next_part;
      own->waiting = true;
    } else {
      book_.finish(output, count, script.words);
      own.reset();
    }
    return true;
  }

  bool write() {
    const std::optional<turn_book::write_job> job = book_.next_job();
    if (!job) return false;
    // The parts must come in the input's order, each once.
    while (expected_part_ == run_.pieces[expected_piece_].parts.size()) {
      ++expected_piece_;
      expected_part_ = 0;
    }
    check(job->count == run_.pieces[expected_piece_].parts[expected_part_],
          "the writer was handed other bytes than the next in order");
    check(job->write == !failed_at_, "bytes written after a failed write, or skipped before one");
    if (formatters_[job->output]) {
      check(formatters_[job->output]->waiting, "the writer took a part not handed over");
      formatters_[job->output]->part_written = true;
    }
    std::size_t written = job->count;
    int error = 0;
    if (job->write && job->count > 0 && jobs_ == run_.failing_job) {
      written = job->count * run_.written_eighths / 8;
      error = EIO;
      failed_at_ = position_ + written;
    }
    ++jobs_;
    position_ += job->count;
    ++expected_part_;
    book_.job_done(job->output, written, error);
    return true;
  }

  const run_script& run_;
  turn_book book_;
  std::vector<std::optional<formatter>> formatters_;
  std::size_t next_piece_ = 0;
  std::size_t expected_piece_ = 0;
  std::size_t expected_part_ = 0;
  std::size_t jobs_ = 0;
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> failed_at_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_bytes in(data, size);
  const run_script run = script_of(in);
  simulation events(run);
  while (!in.empty()) events.act(in.next());
  events.finish_run();
  events.check_end();
  return 0;
}
