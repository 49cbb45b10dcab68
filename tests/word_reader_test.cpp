#include "word_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_scan.hpp"
#include "test_kit.hpp"

namespace wordfmt {
namespace {

using namespace std::string_literals;
using testing::chunked_source;
using testing::read_all;
using testing::read_outcome;
using testing::reference_words;
using words = std::vector<std::string>;

read_outcome read_all(chunked_source& source, text_convention convention,
                      kernel_set kernels = best_kernel_set()) {
  word_reader reader(source, convention, testing::reader_storage(), kernels);
  read_outcome outcome = read_all(reader);
  EXPECT_EQ(source.faults, std::vector<std::string>{});
  return outcome;
}

struct split_case {
  std::string input;
  words lf_words;
  words crlf_words;
};

void PrintTo(const split_case& row, std::ostream* out) {
  *out << '"' << testing::printable(row.input) << '"';
}

class splits : public ::testing::TestWithParam<split_case> {};

// Every chunking of the same bytes yields the same words, so block edges never show.
TEST_P(splits, into_the_same_words_at_every_chunk_size) {
  for (const kernel_set kernels : testing::available_kernel_sets()) {
    for (const std::size_t chunk : {1, 2, 3, 7, 64, 1 << 20}) {
      for (const auto convention : {text_convention::lf, text_convention::crlf}) {
        chunked_source source(GetParam().input, chunk);
        const read_outcome outcome = read_all(source, convention, kernels);
        const words& expected =
            convention == text_convention::lf ? GetParam().lf_words : GetParam().crlf_words;
        EXPECT_EQ(outcome.words, expected) << "chunk " << chunk << ", kernels " << kernels.name;
        EXPECT_EQ(outcome.end, read_result::end_of_data);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, splits,
    ::testing::Values(
        split_case{"", {}, {}}, split_case{" \t\n\v\f\r", {}, {}},
        split_case{"one", {"one"}, {"one"}},
        split_case{"  one  two\n", {"one", "two"}, {"one", "two"}},
        split_case{"a\tb\nc\vd\fe\rf g",
                   {"a", "b", "c", "d", "e", "f", "g"},
                   {"a", "b", "c", "d", "ef", "g"}},
        split_case{"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
        split_case{"\r\r\rab\r\rc\r", {"ab", "c"}, {"abc"}}, split_case{"a\r", {"a"}, {"a"}},
        // A CR run across a window's edge, followed by a word byte, then by whitespace.
        split_case{std::string(63, 'x') + "\r\ry",
                   {std::string(63, 'x'), "y"},
                   {std::string(63, 'x') + "y"}},
        split_case{std::string(62, 'x') + "\r\r\r\ny",
                   {std::string(62, 'x'), "y"},
                   {std::string(62, 'x'), "y"}},
        split_case{"a\rb\r\nc", {"a", "b", "c"}, {"ab", "c"}},
        split_case{"a b\x1a c d", {"a", "b\x1a", "c", "d"}, {"a", "b"}},
        split_case{"\x1a", {"\x1a"}, {}}, split_case{"ab\x1a\x1a", {"ab\x1a\x1a"}, {"ab"}},
        split_case{"a\0b \0 c"s, {"a\0b"s, "\0"s, "c"}, {"a\0b"s, "\0"s, "c"}},
        split_case{"\x80\xff \xc3\xa9", {"\x80\xff", "\xc3\xa9"}, {"\x80\xff", "\xc3\xa9"}},
        split_case{std::string(70000, 'x') + " y",
                   {std::string(70000, 'x'), "y"},
                   {std::string(70000, 'x'), "y"}}));

// A CR that ends a read may still meet its LF in the next one; until then it is dropped.
TEST(word_reader, joins_a_word_across_a_carriage_return_that_ends_a_read) {
  const std::string first(32, 'a');
  const std::string second(31, 'b');
  for (const kernel_set kernels : testing::available_kernel_sets()) {
    chunked_source source(first + "\n" + second + "\rccc\r\n", {33, 32, 5});
    EXPECT_EQ(read_all(source, text_convention::crlf, kernels).words,
              (words{first, second + "ccc"}));
  }
}

// Words of every length from 1 to 200 bytes end on every place of the 64-byte windows and the
// scan chunks, and blocks end inside words, runs of blanks and between them.
TEST(word_reader, finds_the_words_at_every_window_and_chunk_edge) {
  testing::random_bytes random{3};
  std::string text;
  const std::string separators = " \t\n\v\f\r";
  while (text.size() < 3 * READ_BLOCK) {
    const std::size_t length = 1 + random.next() % (random.next() % 8 == 0 ? 200 : 30);
    for (std::size_t at = 0; at < length; ++at) {
      text += "abc/\r"[random.next() % (random.next() % 50 == 0 ? 5 : 4)];
    }
    for (std::size_t blanks = 1 + random.next() % 3; blanks > 0; --blanks) {
      text += separators[random.next() % separators.size()];
    }
  }
  for (const kernel_set kernels : testing::available_kernel_sets()) {
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{4097}, READ_BLOCK}) {
      for (const auto convention : {text_convention::lf, text_convention::crlf}) {
        chunked_source source(text, chunk);
        const read_outcome outcome = read_all(source, convention, kernels);
        EXPECT_EQ(outcome.end, read_result::end_of_data);
        EXPECT_EQ(outcome.words, reference_words(text, convention))
            << "chunk " << chunk << ", kernels " << kernels.name;
      }
    }
  }
}

// The output path copies whole blocks past a word's end: those bytes must be the reader's.
TEST(word_reader, leaves_spare_bytes_after_every_word_in_its_storage) {
  const std::string full_word(WORD_CAPACITY, 'w');
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    const word_reader::storage storage = testing::reader_storage();
    chunked_source source("a " + full_word + "\r\r\n" + std::string(READ_BLOCK - 3, 'x'),
                          READ_BLOCK - 1);
    word_reader reader(source, convention, storage);
    word_batch batch;
    std::size_t seen = 0;
    while (reader.next_batch(batch) == read_result::words) {
      for (std::size_t index = 0; index < batch.size(); ++index, ++seen) {
        const char* const end = batch[index].data() + batch[index].size();
        EXPECT_LE(end + SPARE_BYTES, storage.data() + storage.size());
      }
    }
    EXPECT_EQ(seen, 3u);
  }
}

// Reads of one byte each, as a slow pipe gives them, must not move a word once for each read.
TEST(word_reader, moves_an_unfinished_word_rarely_whatever_the_reads) {
  const std::string long_word(3 * READ_BLOCK, 'w');
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, READ_BLOCK - 1}) {
    chunked_source source("a " + long_word + " b", chunk);
    word_reader reader(source, text_convention::lf, testing::reader_storage());
    EXPECT_EQ(read_all(reader).words, (words{"a", long_word, "b"}));
    EXPECT_LE(reader.bytes_moved(), 2 * long_word.size()) << "chunk " << chunk;
  }
}

// A word unfinished at the end of the first two blocks moves to the front of the storage: from
// wherever it started, every byte of it arrives in order, and the words after it as well. Its
// bytes differ from place to place, so a move short by a byte or a start left where it was shows.
// A word that starts in the storage's first cache line is already at the front, and stays: only
// the last word may move.
TEST(word_reader, moves_an_unfinished_word_whole_from_any_start) {
  std::string long_word;
  for (std::size_t at = 0; long_word.size() < 2 * READ_BLOCK + 100; ++at) {
    long_word += static_cast<char>('a' + at * 7 % 26);
  }
  const std::string after = " after";
  struct start_case {
    std::size_t start;
    bool moves;
  };
  for (const auto [start, moves] : {start_case{1, false},
                                    {READ_ALIGNMENT - 1, false},
                                    {READ_ALIGNMENT, true},
                                    {2 * READ_ALIGNMENT - 1, true},
                                    {4097, true},
                                    {READ_BLOCK - 1, true}}) {
    const std::string text = std::string(start - 1, 'b') + " " + long_word + after;
    const words expected = reference_words(text, text_convention::lf);
    // The move takes 2 blocks less the start, a block and a byte less it, or 17 reads' worth.
    for (const std::vector<std::size_t>& chunks :
         {std::vector<std::size_t>{READ_BLOCK}, {READ_BLOCK, 1}, {4093}}) {
      for (const auto convention : {text_convention::lf, text_convention::crlf}) {
        chunked_source source(text, chunks);
        word_reader reader(source, convention, testing::reader_storage());
        const std::string where = "start " + std::to_string(start) + ", chunks of " +
                                  std::to_string(chunks[0]) + (chunks.size() > 1 ? " and 1" : "");
        EXPECT_EQ(read_all(reader).words, expected) << where;
        if (moves) {
          EXPECT_GT(reader.bytes_moved(), after.size()) << where;
        } else {
          EXPECT_LE(reader.bytes_moved(), after.size()) << where;
        }
      }
    }
  }
}

// The system copies a read fastest into whole cache lines: every read after whole blocks, the
// first and those after a word moved to the front included, starts on one, wherever the storage
// itself starts.
TEST(word_reader, starts_each_read_of_whole_blocks_on_a_cache_line) {
  std::string text;
  for (std::size_t at = 0; text.size() < 6 * READ_BLOCK; ++at) {
    text += std::string(1 + at * 37 % (at % 5 == 0 ? 9000 : 40), static_cast<char>('a' + at % 26));
    text += at % 3 == 0 ? "\n" : " ";
  }
  alignas(READ_ALIGNMENT) static std::array<char, READER_STORAGE + READ_ALIGNMENT> room;
  for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{33}}) {
    const word_reader::storage storage(room.data() + offset, READER_STORAGE);
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      chunked_source source(text, READ_BLOCK);
      word_reader reader(source, convention, storage);
      EXPECT_EQ(read_all(reader).words, reference_words(text, convention));
      EXPECT_GT(reader.bytes_moved(), 0u);
      for (const char* const place : source.read_places) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(place) % READ_ALIGNMENT, 0u)
            << "storage at line offset " << offset << ", read at " << place - storage.data();
      }
    }
  }
}

TEST(word_reader, holds_a_word_of_exactly_the_capacity) {
  chunked_source source("a " + std::string(WORD_CAPACITY, 'w') + " b", READ_BLOCK);
  const read_outcome outcome = read_all(source, text_convention::lf);
  EXPECT_EQ(outcome.words, (words{"a", std::string(WORD_CAPACITY, 'w'), "b"}));
  EXPECT_EQ(outcome.end, read_result::end_of_data);
}

TEST(word_reader, refuses_a_longer_word_after_the_words_before_it) {
  for (const std::string& after : {""s, " b"s}) {
    chunked_source source("a " + std::string(WORD_CAPACITY + 1, 'w') + after, READ_BLOCK);
    const read_outcome outcome = read_all(source, text_convention::lf);
    EXPECT_EQ(outcome.words, (words{"a"}));
    EXPECT_EQ(outcome.end, read_result::word_too_long);
  }
}

TEST(word_reader, counts_the_capacity_after_dropping_carriage_returns) {
  chunked_source source(std::string(WORD_CAPACITY, 'w') + "\r\r\r\n", 4096);
  const read_outcome outcome = read_all(source, text_convention::crlf);
  EXPECT_EQ(outcome.words, (words{std::string(WORD_CAPACITY, 'w')}));
}

// The fuzzer's inputs stay far below the capacity, so its edge is checked here: a word of
// exactly the capacity is held whole and one byte more is refused, wherever the reads end.
TEST(word_reader, keeps_the_capacity_edge_at_any_chunking) {
  const std::string full_word(WORD_CAPACITY, 'w');
  for (const std::size_t chunk : {std::size_t{61}, std::size_t{4093}, READ_BLOCK - 1, READ_BLOCK}) {
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      chunked_source fits("a\r\n" + full_word + "\r\nb", chunk);
      EXPECT_EQ(read_all(fits, convention).words, (words{"a", full_word, "b"})) << chunk;
      chunked_source too_long("a " + full_word + "w b", chunk);
      const read_outcome outcome = read_all(too_long, convention);
      EXPECT_EQ(outcome.words, (words{"a"})) << chunk;
      EXPECT_EQ(outcome.end, read_result::word_too_long) << chunk;
    }
  }
}

TEST(word_reader, reports_a_read_error_and_drops_the_word_it_cut) {
  chunked_source source("one two thr", 4, EIO);
  const read_outcome outcome = read_all(source, text_convention::lf);
  EXPECT_EQ(outcome.words, (words{"one", "two"}));
  EXPECT_EQ(outcome.end, read_result::read_error);
}

TEST(word_reader, keeps_the_errno_of_the_failed_read) {
  chunked_source source("", 4, EISDIR);
  word_reader reader(source, text_convention::lf, testing::reader_storage());
  word_batch batch;
  EXPECT_EQ(reader.next_batch(batch), read_result::read_error);
  EXPECT_EQ(reader.error(), EISDIR);
}

// Only a batch that holds a word has a first one; the reader never hands out an empty one.
TEST(word_batch_death_test, has_no_first_word_when_empty) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  EXPECT_DEATH(word_batch().first_word(), "size\\(\\) > 0");
#endif
}

TEST(word_batch_death_test, is_not_read_after_the_readers_next_call) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  chunked_source source(std::string(100'000, 'a') + " b c", 65536);
  word_reader reader(source, text_convention::lf, testing::reader_storage());
  word_batch kept;
  ASSERT_EQ(reader.next_batch(kept), read_result::words);
  EXPECT_EQ(std::string_view(kept[0]).size(), 100'000u);
  word_batch next;
  ASSERT_EQ(reader.next_batch(next), read_result::words);
  EXPECT_DEATH(kept[0], "is_current");
  EXPECT_DEATH(kept.first_word(), "is_current");
#endif
}

// The data ends at the first mark wherever it falls: at each place of a window, at the edges
// of a scan chunk and of a block, and after a CR that joins two words, whose dropping leaves
// the rest of the block to be searched apart from the windows. No read follows the one that
// brought the mark.
TEST(word_reader, ends_the_data_at_a_mark_anywhere) {
  std::string lines;
  for (std::size_t at = 0; lines.size() < 3 * READ_BLOCK; ++at) {
    lines += std::string(1 + at * 13 % 29, static_cast<char>('a' + at % 26)) + "\r\n";
  }
  constexpr std::size_t CHUNK = scan_window::CHUNK;
  std::vector<std::size_t> places = {0,
                                     1,
                                     CHUNK - 1,
                                     CHUNK,
                                     CHUNK + 1,
                                     READ_BLOCK - 1,
                                     READ_BLOCK,
                                     READ_BLOCK + 1,
                                     2 * READ_BLOCK + 4000};
  for (std::size_t place = 100; place < 100 + MASK_WINDOW; ++place) places.push_back(place);
  for (const std::size_t place : places) {
    for (const bool joined : {false, true}) {
      std::string text = lines;
      text[place] = '\x1a';
      // A CR between word bytes, in the same block before the mark.
      if (joined && place % READ_BLOCK >= 90) text.replace(place - 80, 3, "x\ry");
      chunked_source source(text, READ_BLOCK);
      const read_outcome outcome = read_all(source, text_convention::crlf);
      const std::string where = "mark at " + std::to_string(place) + (joined ? ", joined" : "");
      EXPECT_EQ(outcome.words, reference_words(text, text_convention::crlf)) << where;
      EXPECT_EQ(outcome.end, read_result::end_of_data) << where;
      EXPECT_EQ(source.reads, static_cast<int>(place / READ_BLOCK + 1)) << where;
    }
  }
}

TEST(word_reader, reads_nothing_after_the_end_of_file_mark) {
  chunked_source source("a\x1a" + std::string(1000, 'b'), 2, EIO);
  const read_outcome outcome = read_all(source, text_convention::crlf);
  EXPECT_EQ(outcome.words, (words{"a"}));
  EXPECT_EQ(outcome.end, read_result::end_of_data);
  EXPECT_EQ(source.reads, 1);
}

}  // namespace
}  // namespace wordfmt
