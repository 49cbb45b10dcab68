/*
 * Checks word_reader and output_writer against in-memory sources and real descriptors. The reading
 * tests push bytes through chunked_source in chosen chunk sizes and compare the words and the
 * final result that read_all collects, under both text conventions. The writing tests send text to
 * an unlinked temporary file, or to a device that refuses writes, and look at what arrived after a
 * flush.
 */
#include "text_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "test_text.hpp"

namespace wordfmt {
namespace {

using namespace std::string_literals;

// Hands out its bytes in chunks of a fixed size, then fails or ends as told.
class chunked_source final : public byte_source {
 public:
  // The chunk must be above 0, since a read of 0 bytes means the end. A fail_with of 0 means the
  // data ends normally.
  chunked_source(std::string data, std::size_t chunk, int fail_with = 0)
      : data_(std::move(data)), chunk_(chunk), fail_with_(fail_with) {}

  // With "one two thr" and a chunk of 4, the reads give "one ", "two " and "thr". The next one
  // fails if an error was asked for, and otherwise returns 0 because no bytes remain.
  long read_some(char* into, std::size_t capacity) override {
    ++reads;
    if (offset_ == data_.size() && fail_with_ != 0) {
      errno = fail_with_;
      return -1;
    }
    const std::size_t count = std::min({chunk_, capacity, data_.size() - offset_});
    data_.copy(into, count, offset_);
    offset_ += count;
    return static_cast<long>(count);
  }

  // Counts every call, including those that report the end or an error.
  int reads = 0;

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  int fail_with_;
};

struct read_outcome {
  std::vector<std::string> words;
  read_result end;
};

// The storage is static, so calls share one large block instead of allocating it for each source.
// The words are copied into strings, so an outcome does not depend on what later calls do to that
// block.
read_outcome read_all(byte_source& source, text_convention convention) {
  static std::vector<char> storage(READER_STORAGE);
  word_reader reader(source, convention, storage);
  read_outcome outcome;
  std::string_view word;
  while ((outcome.end = reader.next(word)) == read_result::word) outcome.words.emplace_back(word);
  return outcome;
}

using words = std::vector<std::string>;

// One input with the words expected under each convention. They differ where crlf drops carriage
// returns and ends the data at \x1a.
struct split_case {
  std::string input;
  words lf_words;
  words crlf_words;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// split_case. It keeps the 70000-byte row short and control bytes readable in failure messages.
void PrintTo(const split_case& row, std::ostream* out) {
  *out << '"' << testing::printable(row.input) << '"';
}

class splits : public ::testing::TestWithParam<split_case> {};

// Every chunking of the same bytes yields the same words, so block edges never show.
TEST_P(splits, into_the_same_words_at_every_chunk_size) {
  // The last size, 1048576, is larger than any input in the table, so there the reader's own
  // capacity sets the read length. Each round needs a new source, because a used one is exhausted.
  for (const std::size_t chunk : {1, 2, 3, 7, 64, 1 << 20}) {
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      chunked_source source(GetParam().input, chunk);
      const read_outcome outcome = read_all(source, convention);
      const words& expected =
          convention == text_convention::lf ? GetParam().lf_words : GetParam().crlf_words;
      EXPECT_EQ(outcome.words, expected) << "chunk " << chunk;
      EXPECT_EQ(outcome.end, read_result::end_of_data);
    }
  }
}

// In "\r\r\rab\r\rc\r" the carriage returns separate words under lf, giving "ab" and "c", but
// vanish under crlf, giving "abc". The row with NUL bytes needs the s suffix, as a plain literal
// would be cut at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    table, splits,
    ::testing::Values(split_case{"", {}, {}}, split_case{" \t\n\v\f\r", {}, {}},
                      split_case{"one", {"one"}, {"one"}},
                      split_case{"  one  two\n", {"one", "two"}, {"one", "two"}},
                      split_case{"a\tb\nc\vd\fe\rf g",
                                 {"a", "b", "c", "d", "e", "f", "g"},
                                 {"a", "b", "c", "d", "ef", "g"}},
                      split_case{"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
                      split_case{"\r\r\rab\r\rc\r", {"ab", "c"}, {"abc"}},
                      split_case{"a b\x1a c d", {"a", "b\x1a", "c", "d"}, {"a", "b"}},
                      split_case{"\x1a", {"\x1a"}, {}},
                      split_case{"ab\x1a\x1a", {"ab\x1a\x1a"}, {"ab"}},
                      split_case{"a\0b \0 c"s, {"a\0b"s, "\0"s, "c"}, {"a\0b"s, "\0"s, "c"}},
                      split_case{
                          "\x80\xff \xc3\xa9", {"\x80\xff", "\xc3\xa9"}, {"\x80\xff", "\xc3\xa9"}},
                      split_case{std::string(70000, 'x') + " y",
                                 {std::string(70000, 'x'), "y"},
                                 {std::string(70000, 'x'), "y"}}));

TEST(word_reader, holds_a_word_of_exactly_the_capacity) {
  chunked_source source("a " + std::string(WORD_CAPACITY, 'w') + " b", READ_BLOCK);
  const read_outcome outcome = read_all(source, text_convention::lf);
  EXPECT_EQ(outcome.words, (words{"a", std::string(WORD_CAPACITY, 'w'), "b"}));
  EXPECT_EQ(outcome.end, read_result::end_of_data);
}

TEST(word_reader, refuses_a_longer_word_after_the_words_before_it) {
  // The long word is refused both when the data ends with it and when more follows; the "b" after
  // it is not handed out.
  for (const std::string& after : {""s, " b"s}) {
    chunked_source source("a " + std::string(WORD_CAPACITY + 1, 'w') + after, READ_BLOCK);
    const read_outcome outcome = read_all(source, text_convention::lf);
    EXPECT_EQ(outcome.words, (words{"a"}));
    EXPECT_EQ(outcome.end, read_result::word_too_long);
  }
}

TEST(word_reader, counts_the_capacity_after_dropping_carriage_returns) {
  // The word and its three carriage returns take WORD_CAPACITY + 3 bytes before the line feed, so
  // a reader that counted raw bytes would refuse it.
  chunked_source source(std::string(WORD_CAPACITY, 'w') + "\r\r\r\n", 4096);
  const read_outcome outcome = read_all(source, text_convention::crlf);
  EXPECT_EQ(outcome.words, (words{std::string(WORD_CAPACITY, 'w')}));
}

// The fuzzer's inputs stay far below the capacity, so its edge is checked here: a word of
// exactly the capacity is held whole and one byte more is refused, wherever the reads end.
TEST(word_reader, keeps_the_capacity_edge_at_any_chunking) {
  const std::string full_word(WORD_CAPACITY, 'w');
  // Chunks of 61 and 4093 bytes make the read edges drift against power-of-two boundaries, and
  // READ_BLOCK - 1 falls one byte short of a full block.
  for (const std::size_t chunk : {std::size_t{61}, std::size_t{4093}, READ_BLOCK - 1, READ_BLOCK}) {
    for (const auto convention : {text_convention::lf, text_convention::crlf}) {
      // The "\r\n" pairs separate words under both conventions: lf treats the carriage return as
      // whitespace, and crlf drops it but still has the line feed.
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
  // The error comes after "thr" with no blank behind it, so the reader cannot know whether the
  // word was complete.
  chunked_source source("one two thr", 4, EIO);
  const read_outcome outcome = read_all(source, text_convention::lf);
  EXPECT_EQ(outcome.words, (words{"one", "two"}));
  EXPECT_EQ(outcome.end, read_result::read_error);
}

TEST(word_reader, keeps_the_errno_of_the_failed_read) {
  // Empty data makes the very first read fail. The reader is built here rather than through
  // read_all, which would not give access to its error().
  chunked_source source("", 4, EISDIR);
  std::vector<char> storage(READER_STORAGE);
  word_reader reader(source, text_convention::lf, storage);
  std::string_view word;
  EXPECT_EQ(reader.next(word), read_result::read_error);
  EXPECT_EQ(reader.error(), EISDIR);
}

TEST(word_reader, reads_nothing_after_the_end_of_file_mark) {
  // The first read of 2 bytes delivers "a" and the mark together, so a single read has to suffice.
  // Going on would raise the count and finally meet EIO.
  chunked_source source("a\x1a" + std::string(1000, 'b'), 2, EIO);
  const read_outcome outcome = read_all(source, text_convention::crlf);
  EXPECT_EQ(outcome.words, (words{"a"}));
  EXPECT_EQ(outcome.end, read_result::end_of_data);
  EXPECT_EQ(source.reads, 1);
}

// A temporary file to write into and read back.
class output_file {
 public:
  output_file() {
    char path[] = "/tmp/wordfmt-output-XXXXXX";
    descriptor_ = mkstemp(path);
    // With the name removed, the file is reached through the descriptor alone and vanishes when
    // that is closed.
    unlink(path);
  }
  ~output_file() { close(descriptor_); }
  int descriptor() const { return descriptor_; }
  // read_whole reads by position, so looking at the contents does not move the offset the writer
  // continues from.
  std::string contents() const { return testing::read_whole(descriptor_); }

 private:
  int descriptor_;
};

TEST(output_writer, turns_line_feeds_into_cr_lf_only_in_crlf) {
  for (const auto convention : {text_convention::lf, text_convention::crlf}) {
    output_file file;
    auto writer = std::make_unique<output_writer>(file.descriptor(), convention);
    // The carriage return after "c" stands alone and passes unchanged in both conventions; line
    // feeds gain one, whether they end a longer piece or come alone after the padding.
    writer->write("a\nb\n\nc\r");
    writer->pad(2);
    writer->write("\n");
    writer->flush();
    EXPECT_EQ(file.contents(),
              convention == text_convention::lf ? "a\nb\n\nc\r  \n" : "a\r\nb\r\n\r\nc\r  \r\n");
  }
}

TEST(output_writer, carries_pieces_larger_than_its_buffer) {
  output_file file;
  auto writer = std::make_unique<output_writer>(file.descriptor(), text_convention::lf);
  const std::string text(3 * output_writer::BUFFER_SIZE + 5, 't');
  // One byte goes in first, so the large padding starts with the buffer partly filled rather than
  // empty.
  writer->write("<");
  writer->pad(2 * output_writer::BUFFER_SIZE + 1);
  writer->write(text);
  writer->flush();
  EXPECT_EQ(file.contents(), "<" + std::string(2 * output_writer::BUFFER_SIZE + 1, ' ') + text);
}

TEST(output_writer, writes_only_whole_blocks_when_asked) {
  struct block_case {
    std::size_t produced;
    std::size_t expected;
  };
  // 70000 bytes hold 136 whole blocks of 512, which is 69632, and the remaining 368 stay out of
  // the file. Likewise 511 bytes write nothing, and 600 write one block.
  for (const block_case row : {block_case{0, 0}, block_case{511, 0}, block_case{512, 512},
                               block_case{600, 512}, block_case{70000, 69632}}) {
    output_file file;
    auto writer = std::make_unique<output_writer>(file.descriptor(), text_convention::lf);
    writer->pad(row.produced);
    writer->flush_whole_blocks(512);
    EXPECT_EQ(file.contents().size(), row.expected) << row.produced << " bytes produced";
  }
}

TEST(output_writer, keeps_the_first_write_error_and_stops_writing) {
  // This device opens normally but fails every write with ENOSPC, like a full disk.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  auto writer = std::make_unique<output_writer>(full, text_convention::lf);
  writer->write("abc");
  EXPECT_EQ(writer->error(), 0) << "nothing is written before a flush";
  writer->flush();
  EXPECT_EQ(writer->error(), ENOSPC);
  // More padding than the buffer holds gives the writer cause to write again after the failure;
  // the error reported must still be the first one.
  writer->pad(3 * output_writer::BUFFER_SIZE);
  writer->flush();
  EXPECT_EQ(writer->error(), ENOSPC);
  close(full);
}

}  // namespace
}  // namespace wordfmt
