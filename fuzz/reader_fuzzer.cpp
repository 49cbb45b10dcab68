// The input path: any bytes, handed to the word reader in reads of lengths the fuzz input
// chooses, must split into the words of the test kit's one-shot split of the whole input, in
// both conventions and with every set of classification kernels; every word must keep the
// spare bytes after it inside the reader's storage. The kernels themselves must agree.
//
// Input layout: one header byte, then the chunk codes it counts, then the data. In the header,
// the low 4 bits count the codes and bit 4 makes the last read fail with EIO. A code below 0xf0
// is a read of code + 1 bytes; 0xf0-0xf7 a read that ends just after the next CR; 0xf8-0xff
// one that ends just before the next Ctrl-Z. The codes repeat until the data is used up.
//
// A header of 0xc0 to 0xdf reads the data repeated until it passes two read blocks, so that
// reads cross the storage's block mark wherever the codes put them and short words fill the
// array of edges; the codes count and apply as before, but in steps of 97 bytes.
//
// A header with bits 3 and 5-7 set (0xe8-0xef, 0xf8-0xff) asks for a long run instead: no
// codes, and the data follows a run of word bytes of the length its bits 0-1 choose and is
// followed by two blocks of short words, all read as from a file, in the convention its bit 2
// chooses. Bit 4 still fails the last read. Such a reading costs a megabyte, so it takes a
// sixteenth of the headers; the other headers from 0xe0 up are ordinary ones.
//
// A reading of more than a few KiB, repeated, long or long in itself, is read once, in one
// convention and with one kernel set, chosen by the data's length.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_scan.hpp"
#include "kernel_set.hpp"
#include "spare_bytes.hpp"
#include "test_kit.hpp"
#include "text_convention.hpp"
#include "word_reader.hpp"

namespace {

using namespace wordfmt;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "reader_fuzzer: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

bool is_space(char byte) {
  return std::string_view(" \t\n\v\f\r").find(byte) != std::string_view::npos;
}

// One reading, as the fuzz input describes it.
struct reader_case {
  std::string_view codes;
  std::string_view data;
  bool fails_at_end = false;
  std::size_t long_run = 0;  // word bytes before the data
  std::size_t repeats = 1;   // of the data, in a row
  text_convention long_run_convention = text_convention::lf;
};

constexpr unsigned char REPEATED_HEADER = 0xc0;
constexpr unsigned char LONG_RUN_HEADER = 0xe8;  // the bits that must be set
// Past two blocks, a repeated reading's reads reach beyond the storage's first block.
constexpr std::size_t REPEATED_SIZE = 2 * READ_BLOCK + 1;
constexpr std::size_t REPEATED_READ_STEP = 97;
// Beyond this a reading is read once, with one kernel set; the kernels check this much of it.
constexpr std::size_t LARGE_READING = std::size_t{8} << 10;

// The capacity's edge from both sides, and a word that outgrows the storage.
constexpr std::size_t LONG_RUNS[] = {WORD_CAPACITY - 64, WORD_CAPACITY, WORD_CAPACITY + 1,
                                     WORD_CAPACITY + 2 * READ_BLOCK};

reader_case parse_input(std::string_view input) {
  const auto header = static_cast<unsigned char>(input[0]);
  reader_case reading;
  reading.fails_at_end = (header & 0x10) != 0;
  if ((header & LONG_RUN_HEADER) == LONG_RUN_HEADER) {
    reading.data = input.substr(1);
    reading.long_run = LONG_RUNS[header & 3];
    reading.long_run_convention = (header & 4) != 0 ? text_convention::crlf : text_convention::lf;
    return reading;
  }
  const std::size_t code_count = std::min<std::size_t>(header & 0x0f, input.size() - 1);
  reading.codes = input.substr(1, code_count);
  reading.data = input.substr(1 + code_count);
  if ((header & 0xe0) == REPEATED_HEADER && !reading.data.empty()) {
    reading.repeats = (REPEATED_SIZE + reading.data.size() - 1) / reading.data.size();
  }
  return reading;
}

// After a long run, the data is followed by two blocks of words, each after a line feed: one
// ends in every window, so one ends close to wherever a read right after a word kept at the
// capacity stops.
const std::string TAIL_WORD(MASK_WINDOW - 1, 't');
constexpr std::size_t TAIL_WORDS = 2 * READ_BLOCK / MASK_WINDOW;

const std::string LONG_RUN(LONG_RUNS[3], 'w');
const std::string TAIL = [] {
  std::string text;
  for (std::size_t word = 0; word < TAIL_WORDS; ++word) text.append("\n").append(TAIL_WORD);
  return text;
}();

// All the bytes a reading hands the reader, in turn: the long run, the data repeated, kept in
// one string from run to run, and the tail. Fresh pages for a megabyte at every run cost more
// than the reading itself.
struct reading_bytes {
  std::string_view run;
  std::string_view body;
  std::string_view tail;
};

reading_bytes bytes_of(const reader_case& reading) {
  static std::string repeated;
  std::string_view body = reading.data;
  if (reading.repeats > 1) {
    repeated.clear();
    for (std::size_t done = 0; done < reading.repeats; ++done) repeated += reading.data;
    body = repeated;
  }
  const bool long_run = reading.long_run > 0;
  return {std::string_view(LONG_RUN).substr(0, reading.long_run), body,
          long_run ? std::string_view(TAIL) : std::string_view()};
}

// Hands out the bytes in reads of the lengths given in turn (none: what is asked for), then
// ends, or fails with `fail_with`; it notes any read outside the storage or after the end.
// The test kit's chunked_source holds a copy of its bytes, a megabyte for a long run.
class held_source final : public byte_source {
 public:
  held_source(reading_bytes data, std::vector<std::size_t> lengths, int fail_with,
              std::span<const char> storage)
      : pieces_{data.run, data.body, data.tail},
        lengths_(std::move(lengths)),
        fail_with_(fail_with),
        storage_(storage) {}

  long read_some(char* into, std::size_t capacity) override {
    if (capacity == 0) faults.push_back("a read of nothing");
    if (into < storage_.data() || into + capacity > storage_.data() + storage_.size()) {
      faults.push_back("a read into bytes outside the reader's storage");
    }
    if (ended_) faults.push_back("a read after the end of the data or an error");
    while (next_piece_ < pieces_.size() && pieces_[next_piece_].empty()) ++next_piece_;
    if (next_piece_ == pieces_.size()) {
      ended_ = true;
      if (fail_with_ == 0) return 0;
      errno = fail_with_;
      return -1;
    }
    const std::size_t wanted = std::min(
        capacity, lengths_.empty() ? capacity : lengths_[next_length_++ % lengths_.size()]);
    std::size_t count = 0;
    for (; count < wanted && next_piece_ < pieces_.size(); ++next_piece_) {
      std::string_view& piece = pieces_[next_piece_];
      const std::size_t taken = std::min(wanted - count, piece.size());
      if (taken > 0) std::memcpy(into + count, piece.data(), taken);
      piece.remove_prefix(taken);
      count += taken;
      if (!piece.empty()) break;
    }
    return static_cast<long>(count);
  }

  std::vector<std::string> faults;

 private:
  std::array<std::string_view, 3> pieces_;
  std::size_t next_piece_ = 0;
  std::vector<std::size_t> lengths_;
  int fail_with_;
  std::span<const char> storage_;
  std::size_t next_length_ = 0;
  bool ended_ = false;
};

// The length of one read that starts at `rest`, as its code asks, in steps of `step` bytes and
// no shorter.
std::size_t read_length(unsigned char code, std::string_view rest, std::size_t step) {
  if (code < 0xf0) return (code + 1u) * step;
  const char boundary = code < 0xf8 ? '\r' : END_OF_FILE_MARK;
  const std::size_t found = rest.find(boundary, step);
  if (found == std::string_view::npos) return rest.size();
  return boundary == '\r' ? found + 1 : found;
}

// The codes turned into the lengths of the reads that use the data up; the reader asks for
// READ_BLOCK bytes each time, so no read is longer. No codes, or a long run, and each read
// gets what the reader asks for, as from a file.
std::vector<std::size_t> read_lengths(const reader_case& reading, std::string_view data) {
  std::vector<std::size_t> lengths;
  if (reading.codes.empty() || reading.long_run > 0) return lengths;
  // Each read is scanned on its own, so reads of a few bytes over repeated data cost more than
  // all the rest; a step prime to the window and the block moves the reads' ends around them.
  const std::size_t step = reading.repeats > 1 ? REPEATED_READ_STEP : 1;
  for (std::size_t at = 0; at < data.size();) {
    const auto code =
        static_cast<unsigned char>(reading.codes[lengths.size() % reading.codes.size()]);
    lengths.push_back(
        std::min({read_length(code, data.substr(at), step), READ_BLOCK, data.size() - at}));
    at += lengths.back();
  }
  return lengths;
}

// The word lies in the storage with its spare bytes after it.
void check_place(padded_slice word, word_reader::storage storage) {
  const char* const storage_end = storage.data() + storage.size();
  check(word.size() > 0, "an empty word");
  check(word.data() >= storage.data() && word.data() + word.size() <= storage_end,
        "a word outside the reader's storage");
  check(static_cast<std::size_t>(storage_end - (word.data() + word.size())) >= SPARE_BYTES,
        "a word without its spare bytes inside the storage");
}

// The bytes the convention reads: in crlf, none from the first Ctrl-Z on, and no CR.
std::string convention_view(std::string_view data, text_convention convention) {
  if (convention == text_convention::lf) return std::string(data);
  std::string kept;
  for (const char byte : data.substr(0, data.find(END_OF_FILE_MARK))) {
    if (byte != '\r') kept += byte;
  }
  return kept;
}

// The words are kept for one copy of repeated data: a split of every copy cost more than all
// the readings of an input.
struct reading_outcome {
  std::vector<std::string> words;
  read_result end = read_result::end_of_data;
  std::size_t run_before_first = 0;  // word bytes of the long run that start the first word
  std::size_t count = 0;             // of the words handed out
  std::size_t copies = 1;            // of the data, whose words are `words`
  std::string joined;                // the word of two copies that meet inside a word
};

std::string_view word_at(const reading_outcome& expected, std::size_t index) {
  const std::vector<std::string>& words = expected.words;
  if (expected.copies == 1) return words[index];
  if (expected.joined.empty()) return words[index % words.size()];
  if (index == 0) return words.front();
  if (index == (words.size() - 1) * expected.copies) return words.back();
  const std::size_t in_copy = index % (words.size() - 1);
  return in_copy == 0 ? std::string_view(expected.joined) : std::string_view(words[in_copy]);
}

// Whether the word is the expected one of that index.
bool is_expected(std::string_view word, const reading_outcome& expected, std::size_t index) {
  if (index >= expected.count) return false;
  const std::string_view rest = word_at(expected, index);
  if (index > 0 || expected.run_before_first == 0) return word == rest;
  const std::size_t run = expected.run_before_first;
  return word.size() == run + rest.size() &&
         word.substr(0, run) == std::string_view(LONG_RUN).substr(0, run) &&
         word.substr(run) == rest;
}

// The words of the data's copies in a row, from those of one copy.
void repeat_words(reading_outcome& expected, std::string_view view, std::size_t copies) {
  if (copies == 1 || expected.words.empty()) return;
  const bool joins = !is_space(view.front()) && !is_space(view.back());
  if (joins && expected.words.size() == 1) {
    const std::string once = expected.words.front();
    for (std::size_t copy = 1; copy < copies; ++copy) expected.words.front() += once;
    return;
  }
  expected.copies = copies;
  if (joins) expected.joined = expected.words.back() + expected.words.front();
}

std::size_t count_of(const reading_outcome& expected) {
  const std::size_t once = expected.words.size();
  if (expected.copies == 1) return once;
  return expected.joined.empty() ? once * expected.copies : (once - 1) * expected.copies + 1;
}

// What the reader must hand out, from the test kit's one-shot split of the data.
reading_outcome expected_reading(const reader_case& reading, text_convention convention) {
  const std::string_view data = reading.data;
  reading_outcome expected;
  expected.words = testing::reference_words(data, convention);
  const std::string view = convention_view(data, convention);
  bool ends_in_word = !view.empty() && !is_space(view.back());
  // A Ctrl-Z ends the data before the tail, and before the failing read is ever made.
  const bool ended_by_mark =
      convention == text_convention::crlf && data.find(END_OF_FILE_MARK) != std::string_view::npos;
  // A Ctrl-Z in the first copy ends the reading there.
  repeat_words(expected, view, ended_by_mark ? 1 : reading.repeats);
  if (reading.long_run > 0) {
    const bool joins = !view.empty() && !is_space(view.front());
    // The run's bytes are compared with LONG_RUN's, so no megabyte word is built.
    expected.run_before_first = reading.long_run;
    expected.words.reserve(expected.words.size() + 1 + TAIL_WORDS);
    if (!joins) {
      expected.words.insert(expected.words.begin(), std::string());
      ends_in_word |= view.empty();
    }
    // All of it is read before the data ends, so the length is known before any error.
    if (reading.long_run + expected.words.front().size() > WORD_CAPACITY) {
      reading_outcome refused;
      refused.end = read_result::word_too_long;
      return refused;
    }
    if (!ended_by_mark) {
      expected.words.insert(expected.words.end(), TAIL_WORDS, TAIL_WORD);
      ends_in_word = true;
    }
  }
  expected.count = count_of(expected);
  if (reading.fails_at_end && !ended_by_mark) {
    expected.end = read_result::read_error;
    // The word the failed read cut short is not handed out.
    if (ends_in_word) --expected.count;
    if (expected.count == 0) expected.run_before_first = 0;
  }
  return expected;
}

// One reading, whose outcome and read lengths, the same for every kernel set, are worked out
// once.
struct planned_reading {
  const reader_case& reading;
  reading_bytes bytes;
  std::vector<std::size_t> lengths;
};

void check_reader(const planned_reading& planned, const reading_outcome& expected,
                  text_convention convention, kernel_set kernels) {
  const word_reader::storage storage = testing::reader_storage();
  held_source source(planned.bytes, planned.lengths, planned.reading.fails_at_end ? EIO : 0,
                     storage);
  word_reader reader(source, convention, storage, kernels);
  // Each word is compared as it comes, so no megabyte word is copied.
  std::size_t count = 0;
  word_batch batch;
  read_result end;
  while ((end = reader.next_batch(batch)) == read_result::words) {
    check(batch.size() > 0, "a batch without words");
    for (std::size_t index = 0; index < batch.size(); ++index, ++count) {
      check_place(batch[index], storage);
      check(is_expected(batch[index], expected, count), "words differ from the one-shot split");
    }
  }
  check(count == expected.count, "words missing from the one-shot split");
  check(source.faults.empty(), "the reader misused its source");
  check(end == expected.end, "the reading ended another way");
  if (end == read_result::read_error) check(reader.error() == EIO, "the read error's errno lost");
}

// The set's CR-dropping copy agrees with a plain one.
void check_copy(const word_path& kernels, std::string_view data) {
  std::string copied(data.size(), '\0');
  std::string expected(data);
  std::erase(expected, '\r');
  const std::size_t kept =
      kernels.copy_without_carriage_returns(data.data(), data.size(), copied.data());
  check(copied.substr(0, kept) == expected, "a CR-dropping copy differs");
}

// Every set's kernels agree with the portable ones on windows of the data, including the bits
// past its end, which the reader masks off and so could not show a difference in.
void check_kernels(const std::vector<kernel_set>& kernel_sets, std::string_view data) {
  const word_path& portable = *testing::portable_kernel_set().path;
  std::string padded(data);
  padded.append(MASK_WINDOW, '\0');
  // A stride prime to the window puts each byte in several lanes of it.
  for (std::size_t at = 0; at < data.size(); at += 7) {
    const char* const window = padded.data() + at;
    const std::uint64_t whitespace = portable.whitespace_mask(window);
    std::uint64_t returns = 0;
    const std::uint64_t whitespace_beside_returns =
        portable.whitespace_and_returns(window, returns);
    const std::uint64_t marks = portable.matching_bytes(window, END_OF_FILE_MARK);
    for (const kernel_set& kernels : kernel_sets) {
      if (kernels.path == &portable) continue;
      check(kernels.path->whitespace_mask(window) == whitespace,
            "a whitespace mask differs from the portable one");
      std::uint64_t set_returns = 0;
      check(
          kernels.path->whitespace_and_returns(window, set_returns) == whitespace_beside_returns &&
              set_returns == returns,
          "a CR mask differs from the portable one");
      check(kernels.path->matching_bytes(window, END_OF_FILE_MARK) == marks,
            "a mask of one byte differs from the portable one");
    }
  }
  for (const kernel_set& kernels : kernel_sets) check_copy(*kernels.path, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const reader_case reading = parse_input({reinterpret_cast<const char*>(bytes), size});
  if (reading.data.size() > WORD_CAPACITY) return 0;  // the capacity is fixed; stay below it

  static const std::vector<kernel_set> kernel_sets = testing::available_kernel_sets();
  const reading_bytes held = bytes_of(reading);
  const planned_reading planned{reading, held, read_lengths(reading, held.body)};
  if (held.run.size() + held.body.size() > LARGE_READING) {
    const text_convention convention = reading.long_run > 0           ? reading.long_run_convention
                                       : reading.data.size() % 2 == 0 ? text_convention::lf
                                                                      : text_convention::crlf;
    check_reader(planned, expected_reading(reading, convention), convention,
                 kernel_sets[reading.data.size() % kernel_sets.size()]);
  } else {
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      const reading_outcome expected = expected_reading(reading, convention);
      for (const kernel_set kernels : kernel_sets)
        check_reader(planned, expected, convention, kernels);
    }
  }
  if (reading.long_run > 0) return 0;
  check_kernels(kernel_sets, reading.data.substr(0, LARGE_READING));
  return 0;
}
