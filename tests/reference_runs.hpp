#pragma once
// The two runs every check of the parallel path compares, kept once for the unit tests and the
// pieces fuzzer: the serial run as the driver makes it (a file_source over the input's
// descriptor, format_words, a writer on a descriptor), and format_in_pieces to each kind of
// output it meets, all over files in memory.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "format_words.hpp"
#include "output_writer.hpp"
#include "parallel_run.hpp"
#include "test_kit.hpp"
#include "text_convention.hpp"
#include "threads.hpp"
#include "word_reader.hpp"

namespace wordfmt::testing {

class memory_file {
 public:
  explicit memory_file(std::string_view bytes = {}) : descriptor_(memfd_create("wordfmt", 0)) {
    if (descriptor_ < 0) throw std::runtime_error("memfd_create");
    refill(bytes);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() { close(descriptor_); }
  int descriptor() const { return descriptor_; }

  // Emptied, then holding `bytes`, its offset after them.
  void refill(std::string_view bytes) {
    if (ftruncate(descriptor_, 0) != 0 || lseek(descriptor_, 0, SEEK_SET) != 0 ||
        !write_all(descriptor_, bytes.data(), bytes.size())) {
      throw std::runtime_error("memory file not refilled");
    }
  }
  std::string contents() const { return read_whole(descriptor_); }
  off_t offset() const { return lseek(descriptor_, 0, SEEK_CUR); }

 private:
  int descriptor_;
};

struct reference_run {
  std::string bytes;  // after the head, for the files
  run_outcome outcome;
  bool ran = true;                // false where no thread started
  std::optional<off_t> end = {};  // where a file's offset ends, counted after the head
};

// The serial run over the input file from its start, to a file in memory.
inline reference_run serial_run(int input, const prepared_format& format,
                                text_convention convention) {
  static memory_file output;
  static char storage[READER_STORAGE];
  output.refill("");
  if (lseek(input, 0, SEEK_SET) != 0) throw std::runtime_error("input not rewound");
  file_source source(input);
  word_reader reader(source, convention, storage);
  // One writer for every run, so that no 64 KiB allocation is made for each.
  static std::optional<output_writer> writer;
  writer.emplace(output.descriptor());
  const words_outcome outcome = format_words(reader, format, *writer, false);
  writer->flush();
  return {output.contents(), {outcome, reader.error(), writer->error()}, true, output.offset()};
}

// Where a run in pieces writes.
enum class sink {
  file,           // a file that already holds a head, its offset after it
  appended_file,  // the same, opened for appending
  pipe,           // drained by a thread as it comes
};
inline constexpr sink ALL_SINKS[] = {sink::file, sink::appended_file, sink::pipe};
inline constexpr std::string_view HEAD = "written before the run\n";

inline const char* name_of(sink to) {
  switch (to) {
    case sink::file:
      return "a file";
    case sink::appended_file:
      return "an appended file";
    case sink::pipe:
      return "a pipe";
  }
  return "";
}

// Reads each pipe handed to it to its end, on one thread kept for the process: a thread started
// for every run would cost the pieces fuzzer more than the run itself.
class pipe_reader {
 public:
  static pipe_reader& shared() {
    // Never destroyed: its thread waits on it until the process ends.
    static pipe_reader* const reader = new pipe_reader;
    return *reader;
  }
  void start(int descriptor) {
    const run_lock locked(mutex_);
    descriptor_ = descriptor;
    done_ = false;
    changed_.notify_all();
  }
  // What the pipe held, once its writing end is closed.
  std::string collect() {
    run_lock locked(mutex_);
    while (!done_) changed_.wait(locked);
    return std::move(collected_);
  }

 private:
  pipe_reader() {
    if (!thread_.start(read_each, this, std::size_t{1} << 20)) throw std::runtime_error("thread");
  }
  static void* read_each(void* self) {
    auto& own = *static_cast<pipe_reader*>(self);
    run_lock locked(own.mutex_);
    for (;;) {
      while (own.descriptor_ < 0) own.changed_.wait(locked);
      const int from = std::exchange(own.descriptor_, -1);
      locked.unlock();
      std::string bytes;
      char block[65536];
      for (;;) {
        const ssize_t got = read(from, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
      }
      locked.lock();
      own.collected_ = std::move(bytes);
      own.done_ = true;
      own.changed_.notify_all();
    }
  }

  mutex mutex_;
  condition changed_;
  int descriptor_ = -1;
  bool done_ = true;
  std::string collected_;
  thread thread_;
};

// A pipe whose bytes the shared reader collects as they come.
class pipe_drain {
 public:
  pipe_drain() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end_ = ends[0];
    write_end_ = ends[1];
    pipe_reader::shared().start(read_end_);
  }
  pipe_drain(const pipe_drain&) = delete;
  pipe_drain& operator=(const pipe_drain&) = delete;
  ~pipe_drain() { finish(); }
  int write_end() const { return write_end_; }
  // Closes the writing end and waits for the rest.
  const std::string& finish() {
    if (write_end_ >= 0) {
      close(write_end_);
      write_end_ = -1;
      collected_ = pipe_reader::shared().collect();
      close(read_end_);
    }
    return collected_;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  std::string collected_;
};

// The input file from its start in pieces, to `to`.
inline reference_run pieces_run(int input, const prepared_format& format,
                                text_convention convention, const parallel_plan& plan, sink to) {
  if (lseek(input, 0, SEEK_SET) != 0) throw std::runtime_error("input not rewound");
  reference_run result;
  std::optional<run_outcome> outcome;
  if (to == sink::pipe) {
    pipe_drain drain;
    outcome = format_in_pieces(input, drain.write_end(), format, convention, plan);
    result.bytes = drain.finish();
  } else {
    static memory_file output;
    output.refill(HEAD);
    const int flags = fcntl(output.descriptor(), F_GETFL);
    const int wanted = to == sink::appended_file ? flags | O_APPEND : flags & ~O_APPEND;
    if (flags < 0 || fcntl(output.descriptor(), F_SETFL, wanted) != 0) {
      throw std::runtime_error("the output's flags not set");
    }
    outcome = format_in_pieces(input, output.descriptor(), format, convention, plan);
    const std::string whole = output.contents();
    if (!whole.starts_with(HEAD)) throw std::runtime_error("the bytes before the run changed");
    result.bytes = whole.substr(HEAD.size());
    result.end = output.offset() - static_cast<off_t>(HEAD.size());
  }
  result.ran = outcome.has_value();
  if (outcome) result.outcome = *outcome;
  return result;
}

}  // namespace wordfmt::testing
