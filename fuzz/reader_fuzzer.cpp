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
// A header of 0xe0 or more asks for a long run instead: no codes, and the data follows a run of
// word bytes of the length its bits 0-1 choose and is followed by two blocks of short words,
// all read as from a file, in the convention its bit 2 chooses. Bit 4 still fails the last
// read. Such a reading costs about 15 ms, so it takes an eighth of the headers, and one
// convention and one kernel set, chosen by the data's length.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  text_convention long_run_convention = text_convention::lf;
};

constexpr unsigned char LONG_RUN_HEADER = 0xe0;

// The capacity's edge from both sides, and a word that outgrows the storage.
constexpr std::size_t LONG_RUNS[] = {WORD_CAPACITY - 64, WORD_CAPACITY, WORD_CAPACITY + 1,
                                     WORD_CAPACITY + 2 * READ_BLOCK};

reader_case parse_input(std::string_view input) {
  const auto header = static_cast<unsigned char>(input[0]);
  reader_case reading;
  reading.fails_at_end = (header & 0x10) != 0;
  if (header >= LONG_RUN_HEADER) {
    reading.data = input.substr(1);
    reading.long_run = LONG_RUNS[header & 3];
    reading.long_run_convention = (header & 4) != 0 ? text_convention::crlf : text_convention::lf;
    return reading;
  }
  const std::size_t code_count = std::min<std::size_t>(header & 0x0f, input.size() - 1);
  reading.codes = input.substr(1, code_count);
  reading.data = input.substr(1 + code_count);
  return reading;
}

// After a long run, the data is followed by two blocks of words, each after a line feed: one
// ends in every window, so one ends close to wherever a read right after a word kept at the
// capacity stops.
const std::string TAIL_WORD(MASK_WINDOW - 1, 't');
constexpr std::size_t TAIL_WORDS = 2 * READ_BLOCK / MASK_WINDOW;

// All the bytes a reading hands the reader, in one allocation: a long reading is costly
// enough without fresh pages for every copy.
std::string reading_bytes(const reader_case& reading) {
  const std::size_t tail_size = reading.long_run == 0 ? 0 : TAIL_WORDS * (1 + TAIL_WORD.size());
  std::string bytes;
  bytes.reserve(reading.long_run + reading.data.size() + tail_size);
  bytes.assign(reading.long_run, 'w');
  bytes += reading.data;
  if (reading.long_run == 0) return bytes;
  for (std::size_t word = 0; word < TAIL_WORDS; ++word) bytes.append("\n").append(TAIL_WORD);
  return bytes;
}

// The length of one read that starts at `rest`, as its code asks.
std::size_t read_length(unsigned char code, std::string_view rest) {
  if (code < 0xf0) return code + 1u;
  const char boundary = code < 0xf8 ? '\r' : END_OF_FILE_MARK;
  const std::size_t found = rest.find(boundary, 1);
  if (found == std::string_view::npos) return rest.size();
  return boundary == '\r' ? found + 1 : found;
}

// The codes turned into the lengths of the reads that use the data up; the reader asks for
// READ_BLOCK bytes each time, so no read is longer. No codes, or a long run, and each read
// gets what the reader asks for, as from a file.
std::vector<std::size_t> read_lengths(const reader_case& reading) {
  std::vector<std::size_t> lengths;
  if (reading.codes.empty() || reading.long_run > 0) return lengths;
  const std::string_view data = reading.data;
  for (std::size_t at = 0; at < data.size();) {
    const auto code =
        static_cast<unsigned char>(reading.codes[lengths.size() % reading.codes.size()]);
    lengths.push_back(std::min({read_length(code, data.substr(at)), READ_BLOCK, data.size() - at}));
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

struct reading_outcome {
  std::vector<std::string> words;
  read_result end = read_result::end_of_data;
};

// What the reader must hand out, from the test kit's one-shot split of the data.
reading_outcome expected_reading(const reader_case& reading, text_convention convention) {
  reading_outcome expected{testing::reference_words(reading.data, convention)};
  const std::string view = convention_view(reading.data, convention);
  bool ends_in_word = !view.empty() && !is_space(view.back());
  // A Ctrl-Z ends the data before the tail, and before the failing read is ever made.
  const bool ended_by_mark = convention == text_convention::crlf &&
                             reading.data.find(END_OF_FILE_MARK) != std::string_view::npos;
  if (reading.long_run > 0) {
    const bool joins = !view.empty() && !is_space(view.front());
    std::string first;
    first.reserve(reading.long_run + (joins ? expected.words.front().size() : 0));
    first.assign(reading.long_run, 'w');
    expected.words.reserve(expected.words.size() + 1 + TAIL_WORDS);
    if (joins) {
      expected.words.front() = std::move(first.append(expected.words.front()));
    } else {
      expected.words.insert(expected.words.begin(), std::move(first));
      ends_in_word |= view.empty();
    }
    // All of it is read before the data ends, so the length is known before any error.
    if (expected.words.front().size() > WORD_CAPACITY) return {{}, read_result::word_too_long};
    if (!ended_by_mark) {
      expected.words.insert(expected.words.end(), TAIL_WORDS, TAIL_WORD);
      ends_in_word = true;
    }
  }
  if (reading.fails_at_end && !ended_by_mark) {
    expected.end = read_result::read_error;
    // The word the failed read cut short is not handed out.
    if (ends_in_word) expected.words.pop_back();
  }
  return expected;
}

void check_reader(const reader_case& reading, text_convention convention, kernel_set kernels) {
  const reading_outcome expected = expected_reading(reading, convention);
  const word_reader::storage storage = testing::reader_storage();
  testing::chunked_source source(reading_bytes(reading), read_lengths(reading),
                                 reading.fails_at_end ? EIO : 0, storage);
  word_reader reader(source, convention, storage, kernels);
  // Each word is compared as it comes, so no megabyte word is copied.
  std::size_t count = 0;
  word_batch batch;
  read_result end;
  while ((end = reader.next_batch(batch)) == read_result::words) {
    check(batch.size() > 0, "a batch without words");
    for (std::size_t index = 0; index < batch.size(); ++index, ++count) {
      check_place(batch[index], storage);
      check(
          count < expected.words.size() && std::string_view(batch[index]) == expected.words[count],
          "words differ from the one-shot split");
    }
  }
  check(count == expected.words.size(), "words missing from the one-shot split");
  check(source.faults.empty(), "the reader misused its source");
  check(end == expected.end, "the reading ended another way");
  if (end == read_result::read_error) check(reader.error() == EIO, "the read error's errno lost");
}

// The set's kernels agree with the portable ones on windows of the data, including the bits
// past its end, which the reader masks off and so could not show a difference in.
template <typename kernels>
void check_kernels(std::string_view data) {
  std::string padded(data);
  padded.append(MASK_WINDOW, '\0');
  // A stride prime to the window puts each byte in several lanes of it.
  for (std::size_t at = 0; at < data.size(); at += 7) {
    const char* const window = padded.data() + at;
    check(kernels::whitespace_mask(window) == portable_kernels::whitespace_mask(window),
          "a whitespace mask differs from the portable one");
    check(kernels::byte_mask(window, data[at]) == portable_kernels::byte_mask(window, data[at]),
          "a byte mask differs from the portable one");
    std::uint64_t returns = 0;
    std::uint64_t portable_returns = 0;
    check(kernels::whitespace_and_returns(window, returns) ==
                  portable_kernels::whitespace_and_returns(window, portable_returns) &&
              returns == portable_returns,
          "a CR mask differs from the portable one");
  }
}

void check_every_kernel_set([[maybe_unused]] std::string_view data) {
#if defined(__SSE2__)
  check_kernels<sse2_kernels>(data);
  std::string sse2(data.size(), '\0');
  std::string portable(data.size(), '\0');
  const std::size_t kept =
      copy_without_carriage_returns_sse2(data.data(), data.size(), sse2.data());
  check(kept == copy_without_carriage_returns_portable(data.data(), data.size(), portable.data()) &&
            sse2.compare(0, kept, portable, 0, kept) == 0,
        "the CR-dropping copies differ");
#endif
#if WORDFMT_HAS_AVX2_KERNELS
  if (avx2_available()) check_kernels<avx2_kernels>(data);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const reader_case reading = parse_input({reinterpret_cast<const char*>(bytes), size});
  if (reading.data.size() > WORD_CAPACITY) return 0;  // the capacity is fixed; stay below it

  static const std::vector<kernel_set> kernel_sets = testing::available_kernel_sets();
  if (reading.long_run > 0) {
    check_reader(reading, reading.long_run_convention,
                 kernel_sets[reading.data.size() % kernel_sets.size()]);
    return 0;
  }
  for (const kernel_set kernels : kernel_sets) {
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      check_reader(reading, convention, kernels);
    }
  }
  check_every_kernel_set(reading.data);
  return 0;
}
