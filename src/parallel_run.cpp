#include "parallel_run.hpp"

#if !WORDFMT_PARALLEL

namespace wordfmt {

std::optional<parallel_plan> plan_parallel_run(int, int, const prepared_format&, const char*) {
  return std::nullopt;
}

std::optional<parallel_outcome> format_in_pieces(int, int, const prepared_format&, text_convention,
                                                 const parallel_plan&) {
  return std::nullopt;
}

}  // namespace wordfmt

#else

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "byte_scan.hpp"
#include "kernel_set.hpp"
#include "output_writer.hpp"
#include "word_reader.hpp"

namespace wordfmt {

namespace {

// A piece's output held until its turn: the whole output of most pieces, so that they are
// formatted without waiting for the pieces before them.
constexpr std::size_t HELD_OUTPUT = std::size_t{512} << 10;
static_assert(HELD_OUTPUT >= 2 * output_writer::BUFFER_SIZE, "a window, and room to fill another");
// How far past a piece's nominal end to look for the whitespace it ends after; with none there,
// it takes in the next stretch of the input as well.
constexpr std::size_t CUT_SEARCH = 4096;

constexpr std::uint64_t NO_PIECE = UINT64_MAX;
// The errno a piece's writer stops with once an earlier piece has ended the run; never reported.
constexpr int CANCELLED = ECANCELED;

long read_at(int descriptor, char* into, std::size_t count, off_t offset) {
  for (;;) {
    const ssize_t got = pread(descriptor, into, count, offset);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

// Writes all of it at `offset`, which ends past the bytes written; false with errno set.
bool write_all_at(int descriptor, const char* bytes, std::size_t count, off_t& offset) {
  while (count > 0) {
    const ssize_t written = pwrite(descriptor, bytes, count, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += written;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// A piece's bytes, from `begin` to `end` or, for the last piece, to wherever the file ends then.
class piece_source final : public byte_source {
 public:
  piece_source(int descriptor, off_t begin, std::optional<off_t> end)
      : descriptor_(descriptor), at_(begin), end_(end) {}

  long read_some(char* into, std::size_t capacity) override {
    std::size_t wanted = capacity;
    if (end_) wanted = static_cast<std::size_t>(std::min<off_t>(*end_ - at_, wanted));
    if (wanted == 0) return 0;
    const long count = read_at(descriptor_, into, wanted, at_);
    if (count > 0) at_ += count;
    return count;
  }

 private:
  int descriptor_;
  off_t at_;
  std::optional<off_t> end_;
};

// How the piece that ended the run ended. Places are counted in the run's output from its start.
struct piece_end {
  words_outcome outcome = words_outcome::words_ended;  // also where the words end at a Ctrl-Z
  int read_error = 0;
  int write_error = 0;
  std::uint64_t failed_at = 0;   // where the failed write was to put its first byte not written
  std::uint64_t output_end = 0;  // past the piece's last byte, all written or not
};

// One of the run's held outputs, and the piece whose bytes it holds.
struct held_output {
  enum class state {
    free,
    formatting,
    ready,      // formatted whole, waiting for its turn
    sized,      // at offsets: its place known, waiting for a thread to write it
    streaming,  // its piece outgrew it and writes it whenever it fills, in turn
    writing,
  };
  char* bytes = nullptr;  // HELD_OUTPUT + SPARE_BYTES
  state now = state::free;
  std::uint64_t piece = NO_PIECE;
  std::size_t size = 0;        // bytes held, once ready
  std::uint64_t position = 0;  // where they go, once their turn has come
  // How the piece's words ended, once it is ready.
  words_outcome outcome = words_outcome::words_ended;
  int read_error = 0;
  bool ends_run = false;

  piece_end words_end() const {
    return {.outcome = outcome, .read_error = read_error, .output_end = position + size};
  }
  // The end of a piece whose write failed at `failed_at`, knowing how its words ended.
  piece_end failed_end(int error, std::uint64_t failed_at) const {
    piece_end end = words_end();
    end.write_error = error;
    end.failed_at = failed_at;
    // A serial run writes each full buffer as it fills: a write that failed before the last
    // one's start stopped it before it met how the words end.
    const std::uint64_t last_buffer =
        end.output_end / output_writer::BUFFER_SIZE * output_writer::BUFFER_SIZE;
    if (outcome == words_outcome::words_ended || failed_at < last_buffer) {
      end.outcome = words_outcome::write_failed;
    }
    return end;
  }
};

class piece_run {
 public:
  piece_run(int input, int output, const prepared_format& format, text_convention convention,
            const parallel_plan& plan, off_t input_start, off_t input_end, off_t output_start,
            std::span<held_output> held)
      : input_(input),
        output_(output),
        format_(format),
        convention_(convention),
        place_(plan.place),
        piece_size_(static_cast<off_t>(plan.piece_size)),
        input_end_(input_end),
        output_start_(output_start),
        held_(held),
        next_begin_(input_start) {}

  // A thread's loop, the caller's too: it writes what has its place, and formats the next
  // piece, until no piece is left or the run has ended.
  void work(char* reader_storage);
  // After every thread's loop: how the run ended, and where its output ends.
  parallel_outcome outcome() const;
  bool ended_early() const { return stop_ != NO_PIECE; }
  std::uint64_t output_end() const;

  // For a piece that outgrew its held output: writes the held bytes in turn, waiting for it
  // first. `position` is where they go, and ends past the bytes written: errno of a failed
  // write, or CANCELLED where an earlier piece has ended the run.
  int stream(held_output& held, std::size_t count, std::uint64_t& position);

 private:
  using lock = std::unique_lock<std::mutex>;

  // Where the next piece lies, found under the lock, so that each cut is found once and two
  // pieces never disagree on one: from where the piece before ends to just after the first
  // whitespace past its size, or to the file's end.
  struct bounds {
    off_t begin;
    std::optional<off_t> end;
  };
  bounds take_bounds();
  void format_piece(held_output& held, bounds piece_bounds, char* reader_storage);
  void piece_formatted(held_output& held, lock& locked);
  void finish_streaming(held_output& held, lock& locked);
  // Gives each piece whose turn has come its place: at offsets, a size it is known by; in
  // order, the output itself, by whichever thread gets here first.
  void advance(lock& locked);
  void place_in_order(lock& locked);
  void write_sized(held_output& held, lock& locked);
  // Bytes at `position`, which ends past the bytes written: errno of a failed write.
  int write_at(const char* bytes, std::size_t count, std::uint64_t& position) const;
  void end_run_at(std::uint64_t piece, const piece_end& end);
  void release(held_output& held);
  held_output* find(held_output::state state, std::uint64_t piece = NO_PIECE);
  void wake_waiters() {
    if (waiting_ > 0) changed_.notify_all();
  }
  // Just after the first whitespace at or past `from` within CUT_SEARCH bytes; none if there is
  // none there, or the read fails.
  std::optional<off_t> cut_after_whitespace(off_t from) const;

  const int input_;
  const int output_;
  const prepared_format& format_;
  const text_convention convention_;
  const placement place_;
  const off_t piece_size_;
  const off_t input_end_;  // when the run began: the last piece reads on to wherever it is then
  const off_t output_start_;

  std::mutex mutex_;
  std::condition_variable changed_;  // an output freed, a turn passed, the run ended
  std::size_t waiting_ = 0;
  std::span<held_output> held_;
  std::uint64_t next_piece_ = 0;     // the next to format
  std::optional<off_t> next_begin_;  // where it starts; none once the last is taken
  std::uint64_t turn_ = 0;           // the piece whose place is next to give
  std::uint64_t next_position_ = 0;  // where it starts
  bool placing_ = false;             // in order: a thread is writing, and no other may
  std::uint64_t stop_ = NO_PIECE;    // the first piece that ended the run
  piece_end end_;                    // how it did
};

// A piece's writer: its bytes held until its turn comes, and written whenever they fill the
// held output, once the turn has come.
class piece_output final : public output_sink {
 public:
  piece_output(piece_run& run, held_output& held) : run_(run), held_(held) {}

  char* first_window() override { return held_.bytes; }
  window take([[maybe_unused]] char* start, std::size_t count, std::size_t used) override {
    assert(start == held_.bytes + count_);
    count_ += count;
    char* const rest = held_.bytes + count_;
    if (count_ + output_writer::BUFFER_SIZE <= HELD_OUTPUT) return {rest, 0};
    const int error = run_.stream(held_, count_, position_);
    std::memmove(held_.bytes, rest, used - count);
    count_ = 0;
    return {held_.bytes, error};
  }
  std::size_t count() const { return count_; }
  std::uint64_t position() const { return position_; }

 private:
  piece_run& run_;
  held_output& held_;
  std::size_t count_ = 0;
  std::uint64_t position_ = 0;
};

void piece_run::work(char* reader_storage) {
  lock locked(mutex_);
  for (;;) {
    if (held_output* sized = find(held_output::state::sized)) {
      write_sized(*sized, locked);
      continue;
    }
    if (!next_begin_ || next_piece_ > stop_) return;
    held_output* const free = find(held_output::state::free);
    if (free == nullptr) {
      ++waiting_;
      changed_.wait(locked);
      --waiting_;
      continue;
    }
    free->now = held_output::state::formatting;
    free->piece = next_piece_++;
    const bounds piece_bounds = take_bounds();
    locked.unlock();
    format_piece(*free, piece_bounds, reader_storage);
    locked.lock();
    piece_formatted(*free, locked);
  }
}

piece_run::bounds piece_run::take_bounds() {
  const off_t begin = *next_begin_;
  next_begin_.reset();
  for (off_t nominal = begin + piece_size_; nominal < input_end_; nominal += piece_size_) {
    // No cut near one nominal end: the piece takes in the next stretch too.
    if (const std::optional<off_t> cut = cut_after_whitespace(nominal)) {
      next_begin_ = *cut;
      return {begin, *cut};
    }
  }
  return {begin, std::nullopt};
}

void piece_run::format_piece(held_output& held, bounds piece_bounds, char* reader_storage) {
  piece_output output(*this, held);
  piece_source source(input_, piece_bounds.begin, piece_bounds.end);
  word_reader reader(source, convention_, word_reader::storage(reader_storage, READER_STORAGE),
                     best_kernel_set());
  output_writer writer(output, best_kernel_set());
  words_outcome outcome = format_words(reader, format_, writer, false);
  writer.flush();
  if (writer.error() != 0) outcome = words_outcome::write_failed;
  held.read_error = reader.error();
  held.ends_run = outcome != words_outcome::words_ended || reader.ended_at_mark();
  held.outcome = outcome;
  held.size = output.count();
  held.position = output.position();
}

void piece_run::piece_formatted(held_output& held, lock& locked) {
  // Cancelled, or stopped by a failed write of its own, which ended the run there.
  if (held.outcome == words_outcome::write_failed || stop_ < held.piece) {
    // A streaming piece holds the order while it writes; one cancelled never took it.
    if (held.now == held_output::state::streaming && stop_ >= held.piece) placing_ = false;
    release(held);
    return;
  }
  if (held.now == held_output::state::streaming) return finish_streaming(held, locked);
  held.now = held_output::state::ready;
  advance(locked);
}

void piece_run::finish_streaming(held_output& held, lock& locked) {
  std::uint64_t position = held.position;
  locked.unlock();
  const int error = write_at(held.bytes, held.size, position);
  locked.lock();
  if (error != 0) {
    end_run_at(held.piece, held.failed_end(error, position));
  } else if (held.ends_run) {
    end_run_at(held.piece, held.words_end());
  }
  assert(turn_ == held.piece);
  ++turn_;
  next_position_ = held.position + held.size;
  placing_ = false;
  release(held);
  advance(locked);
}

void piece_run::advance(lock& locked) {
  if (place_ == placement::in_order) return place_in_order(locked);
  while (held_output* const next = find(held_output::state::ready, turn_)) {
    if (stop_ < next->piece) break;
    next->position = next_position_;
    next_position_ += next->size;
    next->now = held_output::state::sized;
    if (next->ends_run) end_run_at(next->piece, next->words_end());
    ++turn_;
  }
  wake_waiters();
}

void piece_run::place_in_order(lock& locked) {
  if (placing_) return;  // that thread places this piece too, once it gets to it
  placing_ = true;
  while (held_output* const next = find(held_output::state::ready, turn_)) {
    if (stop_ < next->piece) break;
    next->now = held_output::state::writing;
    next->position = next_position_;
    std::uint64_t position = next_position_;
    locked.unlock();
    const int error = write_at(next->bytes, next->size, position);
    locked.lock();
    if (error != 0) {
      end_run_at(next->piece, next->failed_end(error, position));
    } else if (next->ends_run) {
      end_run_at(next->piece, next->words_end());
    }
    next_position_ += next->size;
    ++turn_;
    release(*next);
  }
  placing_ = false;
  wake_waiters();
}

void piece_run::write_sized(held_output& held, lock& locked) {
  held.now = held_output::state::writing;
  std::uint64_t position = held.position;
  locked.unlock();
  const int error = write_at(held.bytes, held.size, position);
  locked.lock();
  if (error != 0) end_run_at(held.piece, held.failed_end(error, position));
  release(held);
}

int piece_run::stream(held_output& held, std::size_t count, std::uint64_t& position) {
  lock locked(mutex_);
  if (held.now != held_output::state::streaming) {
    const auto has_turn = [&] {
      return turn_ == held.piece && (place_ == placement::at_offsets || !placing_);
    };
    ++waiting_;
    changed_.wait(locked, [&] { return stop_ < held.piece || has_turn(); });
    --waiting_;
    if (stop_ < held.piece) return CANCELLED;
    held.now = held_output::state::streaming;
    position = next_position_;
    if (place_ == placement::in_order) placing_ = true;
  }
  if (stop_ < held.piece) return CANCELLED;
  locked.unlock();
  const int error = write_at(held.bytes, count, position);
  locked.lock();
  if (error != 0) {
    end_run_at(held.piece, {.outcome = words_outcome::write_failed,
                            .write_error = error,
                            .failed_at = position,
                            .output_end = position});
  }
  return error;
}

int piece_run::write_at(const char* bytes, std::size_t count, std::uint64_t& position) const {
  if (count == 0) return 0;
  if (place_ == placement::at_offsets) {
    off_t offset = output_start_ + static_cast<off_t>(position);
    const int error = write_all_at(output_, bytes, count, offset) ? 0 : errno;
    position = static_cast<std::uint64_t>(offset - output_start_);
    return error;
  }
  std::size_t written = 0;
  const int error = write_all(output_, bytes, count, &written) ? 0 : errno;
  position += written;
  return error;
}

void piece_run::end_run_at(std::uint64_t piece, const piece_end& end) {
  // The same piece may end the run again, knowing more: a write of its last bytes failed.
  if (piece > stop_) return;
  stop_ = piece;
  end_ = end;
  // Nothing held for a later piece may reach the output now.
  for (held_output& held : held_) {
    const bool waiting =
        held.now == held_output::state::ready || held.now == held_output::state::sized;
    if (waiting && held.piece > stop_) release(held);
  }
  wake_waiters();
}

void piece_run::release(held_output& held) {
  held.now = held_output::state::free;
  held.piece = NO_PIECE;
  wake_waiters();
}

held_output* piece_run::find(held_output::state state, std::uint64_t piece) {
  for (held_output& held : held_) {
    if (held.now == state && (piece == NO_PIECE || held.piece == piece)) return &held;
  }
  return nullptr;
}

// The byte cut after ends a word whatever came before it: whitespace, but never a CR in crlf,
// where reading drops it and joins its neighbours.
std::optional<off_t> piece_run::cut_after_whitespace(off_t from) const {
  std::array<char, CUT_SEARCH> bytes;
  const long count = read_at(input_, bytes.data(), bytes.size(), from);
  for (long at = 0; at < count; ++at) {
    const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]);
    const bool dropped = convention_ == text_convention::crlf && byte == '\r';
    if (is_whitespace(byte) && !dropped) return from + at + 1;
  }
  return std::nullopt;
}

parallel_outcome piece_run::outcome() const {
  if (!ended_early()) return {words_outcome::words_ended};
  return {end_.outcome, end_.read_error, end_.write_error};
}

std::uint64_t piece_run::output_end() const {
  if (!ended_early()) return next_position_;
  return end_.write_error != 0 ? end_.failed_at : end_.output_end;
}

// Two for each thread: one to format into while the last waits its turn, so that a thread
// seldom sleeps for want of one.
constexpr std::size_t held_outputs_for(std::size_t workers) {
  return 2 * workers;
}
constexpr std::size_t MOST_HELD = held_outputs_for(MOST_WORKERS);
static_assert(MOST_WORKERS * READER_STORAGE + MOST_HELD * (HELD_OUTPUT + SPARE_BYTES) <=
                  std::size_t{14} << 20,
              "a run stays within 16 MiB, 2 of them for the rest of the process");

// The run's memory, from malloc rather than new: running out of it means fewer threads, not the
// end of the process that the new handler would make it.
class run_memory {
 public:
  explicit run_memory(std::size_t workers) {
    for (; workers_ < std::min(workers, MOST_WORKERS); ++workers_) {
      // Zeros, as the serial reader's static storage holds: the classification reads whole
      // windows past the bytes read, and a byte it reads must never be undefined.
      readers_[workers_] = static_cast<char*>(std::calloc(READER_STORAGE, 1));
      if (readers_[workers_] == nullptr) break;
    }
    for (; outputs_ < held_outputs_for(workers_); ++outputs_) {
      if ((held_[outputs_].bytes = allocate(HELD_OUTPUT + SPARE_BYTES)) == nullptr) break;
    }
    // Too few outputs for the threads, and the threads wait for each other.
    while (workers_ > 0 && held_outputs_for(workers_) > outputs_) --workers_;
  }
  run_memory(const run_memory&) = delete;
  run_memory& operator=(const run_memory&) = delete;
  ~run_memory() {
    for (char* reader : readers_) std::free(reader);
    for (const held_output& held : held_) std::free(held.bytes);
  }
  std::size_t workers() const { return workers_; }
  char* reader(std::size_t worker) const { return readers_[worker]; }
  std::span<held_output> held() { return std::span(held_).first(held_outputs_for(workers_)); }

 private:
  static char* allocate(std::size_t size) { return static_cast<char*>(std::malloc(size)); }

  std::array<char*, MOST_WORKERS> readers_{};
  std::array<held_output, MOST_HELD> held_{};
  std::size_t workers_ = 0;
  std::size_t outputs_ = 0;
};

// A write past the file size limit raises SIGXFSZ, which would end the process while pieces
// before it are still unwritten: held off until they are, then raised as a serial run meets it.
class file_size_signal_held {
 public:
  file_size_signal_held() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    held_ = sigaction(SIGXFSZ, nullptr, &previous_) == 0 &&
            (previous_.sa_flags & SA_SIGINFO) == 0 && previous_.sa_handler == SIG_DFL &&
            sigaction(SIGXFSZ, &ignore, nullptr) == 0;
  }
  file_size_signal_held(const file_size_signal_held&) = delete;
  file_size_signal_held& operator=(const file_size_signal_held&) = delete;
  ~file_size_signal_held() { release(false); }
  // Puts the signal back, and raises it for a write that failed past the limit.
  void release(bool raise_it) {
    if (!held_) return;
    held_ = false;
    sigaction(SIGXFSZ, &previous_, nullptr);
    if (raise_it) raise(SIGXFSZ);
  }

 private:
  struct sigaction previous_ {};
  bool held_ = false;
};

std::optional<std::size_t> positive_number(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::size_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return std::nullopt;
    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(*at - '0'), MOST_WORKERS);
  }
  return value > 0 ? std::optional(value) : std::nullopt;
}

// Writing at offsets leaves the file a serial run would only where that run would only have
// grown it: over bytes already there, a failed write would leave later pieces written past it,
// where the serial run leaves the old bytes.
placement placement_for(int output) {
  struct stat status;
  if (fstat(output, &status) != 0 || !S_ISREG(status.st_mode)) return placement::in_order;
  const int flags = fcntl(output, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return placement::in_order;
  const off_t start = lseek(output, 0, SEEK_CUR);
  if (start < 0 || status.st_size > start) return placement::in_order;
  return placement::at_offsets;
}

// A pipe's reader then drains one large write while the next is formatted, rather than waking
// the writer every 64 KiB: a wake-up is most of the cost of a pipe in a virtual machine.
void grow_pipe(int output) {
#ifdef F_SETPIPE_SZ
  constexpr int LARGE_PIPE = 1 << 20;
  struct stat status;
  if (fstat(output, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int size = fcntl(output, F_GETPIPE_SZ);
  // Never shrunk; where the system allows less, the pipe stays as it is.
  if (size >= 0 && size < LARGE_PIPE) fcntl(output, F_SETPIPE_SZ, LARGE_PIPE);
#else
  static_cast<void>(output);
#endif
}

// Most pieces' output then fits in what they hold until their turn, were their words as short
// as four bytes; one that does not waits for its turn and writes as it goes. 0 where pieces
// would be too small to pay.
std::size_t piece_size_for(const prepared_format& format) {
  const std::uint64_t short_word_output = std::max<std::uint64_t>(format.most_bytes_for(4), 1);
  const std::uint64_t size = 3 * HELD_OUTPUT / short_word_output;
  if (size < SMALLEST_PIECE) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, PIECE_SIZE));
}

}  // namespace

// A thread's part of the run, and the function that starts it.
struct worker {
  piece_run* run = nullptr;
  char* reader_storage = nullptr;
};

void* run_worker(void* argument) {
  const worker& own = *static_cast<const worker*>(argument);
  own.run->work(own.reader_storage);
  return nullptr;
}

// The threads' stacks: a worker's deepest frame holds a reader and a writer, under 100 KiB.
constexpr std::size_t WORKER_STACK = std::size_t{512} << 10;
struct thread_attributes {
  thread_attributes() {
    pthread_attr_init(&value);
    pthread_attr_setstacksize(&value, WORKER_STACK);
  }
  thread_attributes(const thread_attributes&) = delete;
  thread_attributes& operator=(const thread_attributes&) = delete;
  ~thread_attributes() { pthread_attr_destroy(&value); }
  pthread_attr_t value;
};

// The cores this process may run on, which a CPU set given to it (taskset, a container) limits.
std::size_t available_cores() {
#ifdef CPU_COUNT
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0)
    return static_cast<std::size_t>(CPU_COUNT(&cores));
#endif
  return std::thread::hardware_concurrency();
}

// Bytes of later pieces past where the run ended are taken back; the file is never made longer
// than it is, as a run that failed where it started would leave it.
void take_back_past(int output, off_t end) {
  struct stat status;
  if (fstat(output, &status) != 0 || status.st_size <= end) return;
  while (ftruncate(output, end) != 0 && errno == EINTR) {
  }
  // A failure to truncate is not reported: the run's own failure already is.
}

std::optional<parallel_plan> plan_parallel_run(int input, int output, const prepared_format& format,
                                               const char* thread_limit) {
  struct stat status;
  if (fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const off_t start = lseek(input, 0, SEEK_CUR);
  if (start < 0 || status.st_size - start < static_cast<off_t>(PARALLEL_FROM)) return std::nullopt;
  std::size_t workers = std::clamp<std::size_t>(available_cores(), 1, MOST_WORKERS);
  if (const std::optional<std::size_t> limit = positive_number(thread_limit)) {
    workers = std::min(workers, *limit);
  }
  const std::size_t piece_size = piece_size_for(format);
  if (workers < 2 || piece_size == 0) return std::nullopt;
  return parallel_plan{
      .workers = workers, .place = placement_for(output), .piece_size = piece_size};
}

std::optional<parallel_outcome> format_in_pieces(int input, int output,
                                                 const prepared_format& format,
                                                 text_convention convention,
                                                 const parallel_plan& plan) {
  struct stat status;
  const off_t input_start = lseek(input, 0, SEEK_CUR);
  const off_t output_start =
      plan.place == placement::at_offsets ? lseek(output, 0, SEEK_CUR) : off_t{0};
  if (input_start < 0 || output_start < 0 || fstat(input, &status) != 0) return std::nullopt;
  run_memory memory(plan.workers);
  if (memory.workers() < 2) return std::nullopt;
  grow_pipe(output);
  best_kernel_set();  // asked once, before there are threads to ask it
  piece_run run(input, output, format, convention, plan, input_start,
                std::max(status.st_size, input_start + 1), output_start, memory.held());
  std::optional<file_size_signal_held> file_size_signal;
  if (plan.place == placement::at_offsets) file_size_signal.emplace();
  const thread_attributes attributes;
  std::array<pthread_t, MOST_WORKERS - 1> threads;
  std::array<worker, MOST_WORKERS - 1> workers;
  std::size_t started = 0;
  for (; started + 1 < memory.workers(); ++started) {
    workers[started] = {&run, memory.reader(started + 1)};
    // pthread_create rather than std::thread, which takes its state from operator new: the new
    // handler would end the process where this run may go on with the threads it has.
    if (pthread_create(&threads[started], &attributes.value, run_worker, &workers[started]) != 0) {
      break;
    }
  }
  if (started == 0) return std::nullopt;
  run.work(memory.reader(0));
  for (std::size_t index = 0; index < started; ++index) pthread_join(threads[index], nullptr);
  const parallel_outcome outcome = run.outcome();
  if (plan.place == placement::at_offsets) {
    const off_t end = output_start + static_cast<off_t>(run.output_end());
    // Pieces after the one that ended the run may have written past where it did.
    if (run.ended_early()) take_back_past(output, end);
    lseek(output, end, SEEK_SET);
    file_size_signal->release(outcome.write_error == EFBIG);
  }
  return outcome;
}

}  // namespace wordfmt

#endif
