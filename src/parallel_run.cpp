#include "parallel_run.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "byte_scan.hpp"
#include "kernel_set.hpp"
#include "output_writer.hpp"
#include "platform.hpp"
#include "word_reader.hpp"

namespace wordfmt {

namespace {

std::optional<std::size_t> positive_number(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::size_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return std::nullopt;
    // Held at the cap as it is read, so that no count of digits wraps it.
    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(*at - '0'), MOST_WORKERS);
  }
  return value > 0 ? std::optional(value) : std::nullopt;
}

// A piece's output held until its turn: the whole output of most pieces, so that they are
// formatted without waiting for the pieces before them.
constexpr std::size_t HELD_OUTPUT = std::size_t{512} << 10;
static_assert(HELD_OUTPUT >= 2 * output_writer::BUFFER_SIZE, "a window, and room to fill another");

// Most pieces' output then fits in what they hold until their turn, were their words as short
// as four bytes; one that does not waits for its turn and hands its output over as it fills.
// 0 where pieces would be too small to pay.
std::size_t piece_size_for(const prepared_format& format) {
  const std::uint64_t short_word_output = std::max<std::uint64_t>(format.most_bytes_for(4), 1);
  const std::uint64_t size = 3 * HELD_OUTPUT / short_word_output;
  if (size < SMALLEST_PIECE) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, PIECE_SIZE));
}

}  // namespace

std::optional<parallel_plan> plan_parallel_run(int input, const prepared_format& format,
                                               std::size_t cores, const char* thread_limit) {
  const std::optional<file_extent> extent = regular_file_extent(input);
  if (!extent || extent->bytes_left() < PARALLEL_FROM) return std::nullopt;
  std::size_t workers = std::min(cores, MOST_WORKERS);
  if (const std::optional<std::size_t> limit = positive_number(thread_limit)) {
    workers = std::min(workers, *limit);
  }
  const std::size_t piece_size = piece_size_for(format);
  if (workers < 2 || piece_size == 0) return std::nullopt;
  return parallel_plan{.workers = workers, .piece_size = piece_size};
}

}  // namespace wordfmt

#if WORDFMT_PARALLEL

#include "threads.hpp"

namespace wordfmt {

namespace {

// How far past a piece's nominal end to look for the whitespace it ends after; with none there,
// it takes in the next stretch of the input as well.
constexpr std::size_t CUT_SEARCH = 4096;
// The errno a piece's writer stops with once the run is over; never reported.
constexpr int CANCELLED = ECANCELED;

// Two for each thread: one to format into while the last waits its turn, so that a thread
// seldom sleeps for want of one.
constexpr std::size_t held_outputs_for(std::size_t workers) {
  return 2 * workers;
}
constexpr std::size_t MOST_HELD = held_outputs_for(MOST_WORKERS);
static_assert(MOST_HELD <= turn_book::MOST_OUTPUTS);
constexpr std::size_t WORKER_STACK = std::size_t{512} << 10;
static_assert(sizeof(word_reader) + sizeof(output_writer) <= WORKER_STACK / 2,
              "a formatter's deepest frame, which holds a reader and a writer, fits the stack");
static_assert(MOST_WORKERS * (READER_STORAGE + WORKER_STACK) +
                      MOST_HELD * (HELD_OUTPUT + SPARE_BYTES) <=
                  std::size_t{14} << 20,
              "a run stays within 16 MiB, 2 of them for the rest of the process");

// A piece's bytes, from `begin` to `end` or, for the last piece, to wherever the file ends then.
class piece_source final : public byte_source {
 public:
  piece_source(int descriptor, std::uint64_t begin, std::optional<std::uint64_t> end)
      : descriptor_(descriptor), at_(begin), end_(end) {}

  long read_some(char* into, std::size_t capacity) override {
    std::size_t wanted = capacity;
    if (end_) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(*end_ - at_, wanted));
    if (wanted == 0) return 0;
    const long count = read_at(descriptor_, into, wanted, at_);
    if (count > 0) at_ += static_cast<std::uint64_t>(count);
    if (count == 0 && end_) came_up_short_ = true;
    return count;
  }
  // The file ended before the piece did: it shrank while it was read.
  bool came_up_short() const { return came_up_short_; }

 private:
  int descriptor_;
  std::uint64_t at_;
  std::optional<std::uint64_t> end_;
  bool came_up_short_ = false;
};

// The run's memory, from malloc rather than hold_zeroed: running out of it means fewer threads,
// not the end of the process that running out elsewhere makes. It is kept once had, for the
// process: the tool makes one run, and a test or fuzzer that makes many then does not fault in
// fresh pages for each.
class run_memory {
 public:
  constexpr run_memory() = default;
  run_memory(const run_memory&) = delete;
  run_memory& operator=(const run_memory&) = delete;
  ~run_memory() {
    for (char* reader : readers_) std::free(reader);
    for (char* held : held_) std::free(held);
  }
  // Room for as many of `workers` threads as memory allows, each with its reader and its held
  // outputs; how many.
  std::size_t reserve(std::size_t workers) {
    std::size_t readers = 0;
    // Zeros, as the serial reader's static storage holds: the classification reads whole
    // windows past the bytes read, and a byte it reads must never be undefined.
    while (readers < std::min(workers, MOST_WORKERS) &&
           had(readers_[readers], [] { return std::calloc(READER_STORAGE, 1); })) {
      ++readers;
    }
    std::size_t outputs = 0;
    while (outputs < held_outputs_for(readers) &&
           had(held_[outputs], [] { return std::malloc(HELD_OUTPUT + SPARE_BYTES); })) {
      ++outputs;
    }
    // Too few outputs for the threads, and the threads wait for each other.
    while (readers > 0 && held_outputs_for(readers) > outputs) --readers;
    return readers;
  }
  char* reader(std::size_t worker) const { return readers_[worker]; }
  std::span<char* const> held(std::size_t workers) const {
    return std::span(held_).first(held_outputs_for(workers));
  }

 private:
  template <typename Allocate>
  static bool had(char*& bytes, Allocate allocate) {
    if (bytes == nullptr) bytes = static_cast<char*>(allocate());
    return bytes != nullptr;
  }

  std::array<char*, MOST_WORKERS> readers_{};
  std::array<char*, MOST_HELD> held_{};
};

class piece_run {
 public:
  piece_run(int input, int output, const prepared_format& format, text_convention convention,
            std::size_t piece_size, std::uint64_t input_start, std::uint64_t input_end,
            std::span<char* const> held)
      : input_(input),
        output_(output),
        format_(format),
        convention_(convention),
        piece_size_(piece_size),
        input_end_(input_end),
        held_(held),
        book_(held.size()),
        next_begin_(input_start) {}

  // A formatter's loop: the next piece into a free held output, until none is left or the run
  // is over. It waits for begin(), so that every thread and its memory is there before the
  // first piece is read.
  void format_pieces(char* reader_storage);
  void begin();
  // For a piece that fills its held output: hands the `count` bytes over and waits until they
  // are written; CANCELLED where the run is over.
  int hand_over(std::size_t output, std::size_t count);
  run_outcome outcome() {
    const run_lock locked(mutex_);
    return book_.outcome();
  }

 private:
  // Where a piece lies: from where the piece before ends to just after the first whitespace
  // past its size, or, for the last, to wherever the file ends.
  struct bounds {
    std::uint64_t begin;
    std::optional<std::uint64_t> end;
  };
  bounds take_bounds();
  piece_words format_piece(std::size_t output, bounds piece, char* reader_storage,
                           std::size_t& count);
  std::optional<std::uint64_t> cut_after_whitespace(std::uint64_t from) const;
  // The caller becomes the writer while the bytes in turn are there and nobody else writes: the
  // thread that completes the turn writes it and the pieces ready after it, with no thread to
  // wake for them.
  void write_what_is_in_turn(run_lock& locked);
  // Threads waiting for one kind of change. A freed output wakes one formatter: a run held back
  // by its output frees one at a time, and waking every formatter for each would have them
  // crowd the lock the writer needs.
  struct waiters {
    condition changed;
    std::size_t count = 0;
    void wait(run_lock& locked) {
      ++count;
      changed.wait(locked);
      --count;
    }
    void wake_one() {
      if (count > 0) changed.notify_one();
    }
    void wake_all() {
      if (count > 0) changed.notify_all();
    }
  };

  const int input_;
  const int output_;
  const prepared_format& format_;
  const text_convention convention_;
  const std::uint64_t piece_size_;
  const std::uint64_t input_end_;  // when the run began: the last piece reads on past it
  // HELD_OUTPUT + SPARE_BYTES each; the book says whose each one is.
  const std::span<char* const> held_;

  // The rest under the lock.
  mutex mutex_;
  waiters for_output_;      // for the start, a free output, the run over
  waiters for_given_back_;  // for an output handed over, or the run over
  turn_book book_;
  bool begun_ = false;
  std::optional<std::uint64_t> next_begin_;  // none once the last piece is taken
};

// A piece's writer: its bytes held until their turn, and handed over whenever they fill the
// held output.
class piece_output final : public output_sink {
 public:
  piece_output(piece_run& run, std::size_t output, char* bytes)
      : run_(run), output_(output), bytes_(bytes) {}

  char* first_window() override { return bytes_; }
  window take([[maybe_unused]] char* start, std::size_t count, std::size_t used) override {
    assert(start == bytes_ + count_);
    count_ += count;
    char* const rest = bytes_ + count_;
    if (count_ + output_writer::BUFFER_SIZE <= HELD_OUTPUT) return {rest, 0};
    const int error = run_.hand_over(output_, count_);
    std::memmove(bytes_, rest, used - count);
    count_ = 0;
    return {bytes_, error};
  }
  std::size_t count() const { return count_; }

 private:
  piece_run& run_;
  std::size_t output_;
  char* bytes_;
  std::size_t count_ = 0;
};

void piece_run::begin() {
  const run_lock locked(mutex_);
  begun_ = true;
  for_output_.wake_all();
}

void piece_run::format_pieces(char* reader_storage) {
  run_lock locked(mutex_);
  while (!begun_) for_output_.wait(locked);
  while (!book_.over() && next_begin_) {
    const std::optional<std::size_t> output = book_.free_output();
    if (!output) {
      for_output_.wait(locked);
      continue;
    }
    book_.take(*output);
    const bounds piece = take_bounds();
    locked.unlock();
    std::size_t count = 0;
    const piece_words words = format_piece(*output, piece, reader_storage, count);
    locked.lock();
    // A piece cut short by the run's end is never placed.
    if (!book_.over()) book_.finish(*output, count, words);
    write_what_is_in_turn(locked);
  }
}

void piece_run::write_what_is_in_turn(run_lock& locked) {
  while (const std::optional<turn_book::write_job> job = book_.next_job()) {
    std::size_t written = 0;
    int error = 0;
    if (job->write) {
      locked.unlock();
      if (!write_all(output_, held_[job->output], job->count, &written)) error = errno;
      locked.lock();
    }
    book_.job_done(job->output, written, error);
    if (book_.over()) {
      for_output_.wake_all();
      for_given_back_.wake_all();
    } else if (book_.given_back(job->output)) {
      for_given_back_.wake_all();
    } else {
      for_output_.wake_one();
    }
  }
}

int piece_run::hand_over(std::size_t output, std::size_t count) {
  run_lock locked(mutex_);
  if (book_.over()) return CANCELLED;
  book_.hand_over(output, count);
  write_what_is_in_turn(locked);
  while (!book_.over() && !book_.given_back(output)) for_given_back_.wait(locked);
  return book_.over() ? CANCELLED : 0;
}

piece_run::bounds piece_run::take_bounds() {
  const std::uint64_t begin = *next_begin_;
  next_begin_.reset();
  for (std::uint64_t nominal = begin + piece_size_; nominal < input_end_; nominal += piece_size_) {
    // No cut near one nominal end: the piece takes in the next stretch too.
    if (const std::optional<std::uint64_t> cut = cut_after_whitespace(nominal)) {
      next_begin_ = *cut;
      return {begin, *cut};
    }
  }
  return {begin, std::nullopt};
}

piece_words piece_run::format_piece(std::size_t output, bounds piece, char* reader_storage,
                                    std::size_t& count) {
  piece_output out(*this, output, held_[output]);
  piece_source source(input_, piece.begin, piece.end);
  word_reader reader(source, convention_, word_reader::storage(reader_storage, READER_STORAGE),
                     chosen_kernel_set());
  output_writer writer(out, chosen_kernel_set());
  const words_outcome outcome = format_words(reader, format_, writer, false);
  writer.flush();
  count = out.count();
  if (writer.error() != 0) return {words_outcome::write_failed, 0, true};  // cancelled
  const bool ends_run = !piece.end || outcome != words_outcome::words_ended ||
                        reader.ended_at_mark() || source.came_up_short();
  return {outcome, reader.error(), ends_run};
}

// The byte cut after ends a word whatever came before it: whitespace, but never a CR in crlf,
// where reading drops it and joins its neighbours. Classified a window at a time, as the reader
// classifies, since a long word makes every piece inside it search the whole stretch.
std::optional<std::uint64_t> piece_run::cut_after_whitespace(std::uint64_t from) const {
  static_assert(CUT_SEARCH % MASK_WINDOW == 0, "every window lies in the bytes searched");
  // Zeros past the bytes read: a window is classified whole, and none of its bytes may be
  // undefined.
  std::array<char, CUT_SEARCH> bytes{};
  const long read = read_at(input_, bytes.data(), bytes.size(), from);
  const std::size_t count = read > 0 ? static_cast<std::size_t>(read) : 0;
  const word_path& kernels = *chosen_kernel_set().path;
  for (std::size_t at = 0; at < count; at += MASK_WINDOW) {
    std::uint64_t returns = 0;
    std::uint64_t ends = kernels.whitespace_and_returns(bytes.data() + at, returns);
    if (convention_ == text_convention::crlf) ends &= ~returns;
    if (count - at < MASK_WINDOW) ends &= (std::uint64_t{1} << (count - at)) - 1;
    if (ends != 0) return from + at + kernels.lowest_bit(ends) + 1;
  }
  return std::nullopt;
}

// A formatter thread's part of the run, and the function that starts it.
struct worker {
  piece_run* run = nullptr;
  char* reader_storage = nullptr;
};

void* run_worker(void* argument) {
  const worker& own = *static_cast<const worker*>(argument);
  own.run->format_pieces(own.reader_storage);
  return nullptr;
}

// One run at a time in a process, as the tool makes it.
constinit run_memory memory;

}  // namespace

std::optional<run_outcome> format_in_pieces(int input, int output, const prepared_format& format,
                                            text_convention convention, const parallel_plan& plan) {
  const std::optional<file_extent> extent = regular_file_extent(input);
  if (!extent) return std::nullopt;
  const std::size_t workers = memory.reserve(plan.workers);
  if (workers < 2) return std::nullopt;
  chosen_kernel_set();  // asked once, before there are threads to ask it
  piece_run run(input, output, format, convention, plan.piece_size, extent->offset,
                std::max(extent->size, extent->offset + 1), memory.held(workers));
  std::array<thread, MOST_WORKERS> threads;
  std::array<worker, MOST_WORKERS> parts;
  std::size_t started = 0;
  for (; started < workers; ++started) {
    parts[started] = {&run, memory.reader(started)};
    if (!threads[started].start(run_worker, &parts[started], WORKER_STACK)) break;
  }
  run.begin();
  // The caller's thread only waits: its stack needs no room for a piece's reader and writer.
  for (std::size_t index = 0; index < started; ++index) threads[index].join();
  // With no formatter, nothing was read, and the serial run takes over.
  if (started == 0) return std::nullopt;
  return run.outcome();
}

}  // namespace wordfmt

#else

namespace wordfmt {

std::optional<run_outcome> format_in_pieces(int, int, const prepared_format&, text_convention,
                                            const parallel_plan&) {
  return std::nullopt;
}

}  // namespace wordfmt

#endif
