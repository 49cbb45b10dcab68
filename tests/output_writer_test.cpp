#include "output_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format_plan.hpp"
#include "format_words.hpp"
#include "test_kit.hpp"

namespace wordfmt {
namespace {

using namespace std::string_literals;

// A file in memory to write into and read back.
class output_file {
 public:
  output_file() : descriptor_(memfd_create("wordfmt-output", 0)) {}
  ~output_file() { close(descriptor_); }
  int descriptor() const { return descriptor_; }
  std::string contents() const { return testing::read_whole(descriptor_); }

 private:
  int descriptor_;
};

TEST(output_writer, passes_bytes_through_unchanged) {
  output_file file;
  auto writer = std::make_unique<output_writer>(file.descriptor());
  writer->write("a\nb\r\n\0c"s);
  writer->pad(2);
  writer->flush();
  EXPECT_EQ(file.contents(), "a\nb\r\n\0c  "s);
}

TEST(output_writer, carries_pieces_larger_than_its_buffer) {
  output_file file;
  auto writer = std::make_unique<output_writer>(file.descriptor());
  const std::string text(3 * output_writer::BUFFER_SIZE + 5, 't');
  writer->write("<");
  writer->pad(2 * output_writer::BUFFER_SIZE + 1);
  writer->write(text);
  writer->flush();
  const std::string expected =
      std::string("<").append(2 * output_writer::BUFFER_SIZE + 1, ' ').append(text);
  EXPECT_EQ(file.contents(), expected);
}

TEST(output_writer, writes_only_whole_blocks_when_asked) {
  struct block_case {
    std::size_t produced;
    std::size_t expected;
  };
  for (const block_case row : {block_case{0, 0}, block_case{511, 0}, block_case{512, 512},
                               block_case{600, 512}, block_case{70000, 69632}}) {
    output_file file;
    auto writer = std::make_unique<output_writer>(file.descriptor());
    writer->pad(row.produced);
    writer->flush_whole_blocks(512);
    EXPECT_EQ(file.contents().size(), row.expected) << row.produced << " bytes produced";
  }
}

// The words of a text as a reader hands them out, in its first batch.
class first_batch {
 public:
  explicit first_batch(std::string text)
      : source_(std::move(text), 0),
        reader_(source_, text_convention::lf, testing::reader_storage()) {
    reader_.next_batch(batch);
  }
  word_batch batch;

 private:
  testing::chunked_source source_;
  word_reader reader_;
};

// After the first failure the writer's descriptor is made a good file: nothing may reach it.
TEST(output_writer, keeps_the_first_write_error_and_stops_writing) {
  const int descriptor = open("/dev/full", O_WRONLY);
  ASSERT_GE(descriptor, 0);
  auto writer = std::make_unique<output_writer>(descriptor);
  const prepared_format format(text_convention::lf, parse_format("%s\n"));
  const first_batch words("abc de ");
  const word_batch& batch = words.batch;
  writer->write("abc");
  EXPECT_EQ(writer->error(), 0) << "nothing is written before a flush";
  writer->flush();
  EXPECT_EQ(writer->error(), ENOSPC);
  output_file file;
  ASSERT_EQ(dup2(file.descriptor(), descriptor), descriptor);
  // Not even read: copying it would end the test with a fault.
  const std::size_t unreadable_size = 4 * output_writer::BUFFER_SIZE;
  void* const unreadable =
      mmap(nullptr, unreadable_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  writer->write({static_cast<const char*>(unreadable), unreadable_size});
  munmap(unreadable, unreadable_size);
  writer->write("abc");
  writer->pad(3 * output_writer::BUFFER_SIZE);
  writer->write_words(format, batch);
  writer->flush();
  EXPECT_EQ(writer->error(), ENOSPC);
  EXPECT_EQ(file.contents(), "");
  close(descriptor);
}

// Words of 1 to 200 bytes, a few of them longer than the writer's buffer, lines apart.
std::string many_words() {
  testing::random_bytes random{5};
  std::string text;
  while (text.size() < 4 * output_writer::BUFFER_SIZE) {
    const std::size_t length = random.next() % 100 == 0 ? 70'000 : 1 + random.next() % 200;
    for (std::size_t at = 0; at < length; ++at) text += static_cast<char>('a' + random.next() % 26);
    text += random.next() % 3 == 0 ? "\n" : " ";
  }
  return text;
}

struct batch_case {
  std::string format;
  std::function<std::string(const std::string&)> each_word;
  word_loop loop;
};

constexpr word_loop held(std::uint8_t fields, field_kind kind = field_kind::as_it_stands,
                         std::uint8_t literal_width = 8) {
  return {.literal_width = literal_width, .held_fields = fields, .kind = kind};
}

// Every word's pieces land exactly, whatever the loop, across every buffer boundary: the whole
// blocks copied past a piece must be overwritten by the next, and a word too large for the room
// left must take the careful path. Each row names the loop it must reach.
TEST(output_writer, writes_every_word_of_a_batch_exactly) {
  const std::string blanks(80'000, ' ');
  const auto padded = [&](const std::string& word, std::size_t width) {
    return word.size() < width ? blanks.substr(0, width - word.size()) : "";
  };
  const std::string x6(6, 'x'), x8(8, 'x'), x9(9, 'x'), x16(16, 'x'), x31(31, 'x'), x32(32, 'x'),
      x33(33, 'x'), x64(64, 'x'), x65(65, 'x');
  using enum field_kind;
  const std::vector<batch_case> cases = {
      {"-+%s & \n", [](const std::string& word) { return "-+" + word + " & \n"; }, held(1)},
      {"%s", [](const std::string& word) { return word; }, held(1)},
      {"", [](const std::string&) { return ""; }, held(0)},
      {"obj\n", [](const std::string&) { return "obj\n"; }, held(0)},
      {"%-40s|", [&](const std::string& word) { return word + padded(word, 40) + "|"; },
       held(1, padded_after)},
      {"%-64s|", [&](const std::string& word) { return word + padded(word, 64) + "|"; },
       held(1, padded_after)},
      {"%64s|", [&](const std::string& word) { return padded(word, 64) + word + "|"; },
       held(1, padded_before)},
      {"%-65s|", [&](const std::string& word) { return word + padded(word, 65) + "|"; },
       held(1, any)},
      {"%-5.2s|",
       [&](const std::string& word) {
         const std::string two = word.substr(0, 2);
         return two + padded(two, 5) + "|";
       },
       held(1, any)},
      {"%s %s %s %s\n",
       [](const std::string& word) { return word + " " + word + " " + word + " " + word + "\n"; },
       held(4)},
      {"%.3s\n", [](const std::string& word) { return word.substr(0, 3) + "\n"; },
       held(1, short_cut)},
      {"%.32s|", [](const std::string& word) { return word.substr(0, 32) + "|"; },
       held(1, short_cut)},
      {"%.33s|", [](const std::string& word) { return word.substr(0, 33) + "|"; }, held(1, any)},
      {"%s|%s\n", [](const std::string& word) { return word + "|" + word + "\n"; }, held(2)},
      {"%s%s%s", [](const std::string& word) { return word + word + word; }, held(3)},
      {"(%s%s%s%s%s)",
       [](const std::string& word) { return "(" + word + word + word + word + word + ")"; },
       GENERAL_LOOP},
      {"<%70s>%%",
       [&](const std::string& word) {
         return std::string("<").append(padded(word, 70)) + word + ">%";
       },
       held(1, any)},
      {"[%-3s|%5.2s]",
       [&](const std::string& word) {
         const std::string two = word.substr(0, 2);
         return "[" + word + padded(word, 3) + "|" + padded(two, 5) + two + "]";
       },
       GENERAL_LOOP},
      {"%75000s|", [&](const std::string& word) { return padded(word, 75'000) + word + "|"; },
       held(1, any)},
      // Literals of 8 bytes, one block, two, and longer than two; the last literal and the
      // first are written as one piece, so they count together.
      {"%s" + x8, [&](const std::string& word) { return word + x8; }, held(1)},
      {x6 + "%s++", [&](const std::string& word) { return x6 + word + "++"; }, held(1)},
      {"%s" + x9, [&](const std::string& word) { return word + x9; }, held(1, as_it_stands, 32)},
      {x16 + "%s" + x16, [&](const std::string& word) { return x16 + word + x16; },
       held(1, as_it_stands, 32)},
      {x32 + "%s" + x32, [&](const std::string& word) { return x32 + word + x32; },
       held(1, as_it_stands, 64)},
      {x33 + "%s" + x32, [&](const std::string& word) { return x33 + word + x32; }, GENERAL_LOOP},
      {x33 + "%s\n", [&](const std::string& word) { return x33 + word + "\n"; },
       held(1, as_it_stands, 64)},
      {"%s" + x64, [&](const std::string& word) { return word + x64; }, held(1, as_it_stands, 64)},
      {"%.2s" + x64, [&](const std::string& word) { return word.substr(0, 2) + x64; },
       held(1, short_cut, 64)},
      {x64, [&](const std::string&) { return x64; }, held(0, as_it_stands, 64)},
      {"%s" + x65, [&](const std::string& word) { return word + x65; }, GENERAL_LOOP},
      {x33 + "%s" + x64 + "%s%s%s" + x31,
       [&](const std::string& word) { return x33 + word + x64 + word + word + word + x31; },
       held(4, as_it_stands, 64)},
  };
  const std::string input = many_words();
  const std::vector<std::string> words = testing::reference_words(input, text_convention::lf);
  for (const batch_case& row : cases) {
    std::string expected;
    for (const std::string& word : words) expected += row.each_word(word);
    const prepared_format format(text_convention::lf, parse_format(row.format));
    EXPECT_EQ(describe(format.loop()), describe(row.loop)) << testing::printable(row.format);
    for (const kernel_set kernels : testing::available_kernel_sets()) {
      const std::string written =
          testing::through_writer(format, input, text_convention::lf, kernels);
      EXPECT_EQ(written.size(), expected.size()) << testing::printable(row.format);
      EXPECT_TRUE(written == expected)
          << testing::printable(row.format) << ", kernels " << kernels.name;
    }
  }
}

// A format whose loop is `shape`: a field of the shape's kind at each place, and literals that
// need its width, the last and the first written as one piece.
std::string format_of(const word_loop& shape) {
  if (shape == GENERAL_LOOP) return "(%s%s%s%s%s)";
  static const char* const FIELD_OF_KIND[] = {"%s", "%.3s", "%-40s", "%40s", "%-5.2s"};
  if (shape.held_fields == 0) return std::string(shape.literal_width, '=');
  std::string format = "<";
  for (std::size_t field = 0; field < shape.held_fields; ++field) {
    if (field > 0) format += ' ';
    format += FIELD_OF_KIND[static_cast<int>(shape.kind)];
  }
  return format + std::string(shape.literal_width - 1, '=');
}

// The C library's output for one word through the format, the same word in every field.
std::string printed(const std::string& format, const std::string& word) {
  const char* const text = word.c_str();
  const int size = std::snprintf(nullptr, 0, format.c_str(), text, text, text, text, text);
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(bytes.data(), bytes.size(), format.c_str(), text, text, text, text, text);
  bytes.pop_back();
  return bytes;
}

// Every shape of the grid is reached by a format of that shape, and its loop in every set of
// kernels writes what printf would: a shape left out of the list, or a loop built at another
// shape's index, shows here.
TEST(output_writer, writes_through_every_loop_of_the_grid_as_printf_would) {
  const std::string input = many_words();
  const std::vector<std::string> words = testing::reference_words(input, text_convention::lf);
  for (const word_loop& shape : LOOP_SHAPES) {
    const std::string typed = format_of(shape);
    const prepared_format format(text_convention::lf, parse_format(typed));
    EXPECT_EQ(describe(format.loop()), describe(shape)) << typed;
    std::string expected;
    for (const std::string& word : words) expected += printed(typed, word);
    for (const kernel_set kernels : testing::available_kernel_sets()) {
      const std::string written =
          testing::through_writer(format, input, text_convention::lf, kernels);
      EXPECT_EQ(written.size(), expected.size()) << typed << ", kernels " << kernels.name;
      EXPECT_TRUE(written == expected) << typed << ", kernels " << kernels.name;
    }
  }
}

// The general loop checks the room for all of a word's fields before copying it in unchecked
// blocks. Words of one size meet the buffer's end only at a few offsets, which the first word's
// size shifts: through all twelve, some word finds exactly its bytes left, or one byte short.
TEST(output_writer, meets_the_end_of_its_buffer_at_every_offset_in_the_general_loop) {
  const prepared_format format(text_convention::lf, parse_format("(%s%s%s%s%s)"));
  ASSERT_EQ(describe(format.loop()), describe(GENERAL_LOOP));
  std::string two_letter_words;
  for (std::size_t index = 0; two_letter_words.size() < 3 * output_writer::BUFFER_SIZE; ++index) {
    two_letter_words +=
        {static_cast<char>('a' + index % 26), static_cast<char>('a' + index / 26 % 26), ' '};
  }
  for (std::size_t first_size = 1; first_size <= 12; ++first_size) {
    const std::string input = std::string(first_size, '<') + " " + two_letter_words;
    std::string expected;
    for (const std::string& word : testing::reference_words(input, text_convention::lf)) {
      expected += "(" + word + word + word + word + word + ")";
    }
    for (const kernel_set kernels : testing::available_kernel_sets()) {
      const std::string written =
          testing::through_writer(format, input, text_convention::lf, kernels);
      EXPECT_EQ(written.size(), expected.size()) << "first word of " << first_size;
      EXPECT_TRUE(written == expected)
          << "first word of " << first_size << ", kernels " << kernels.name;
    }
  }
}

// The words' batches and the writer's other calls share one count of buffered bytes.
TEST(output_writer, keeps_words_and_other_writes_in_order) {
  output_file file;
  auto writer = std::make_unique<output_writer>(file.descriptor());
  const prepared_format format(text_convention::lf, parse_format("[%s]"));
  const first_batch words("abc de ");
  const word_batch& batch = words.batch;
  writer->write("<");
  writer->write_words(format, batch);
  writer->write("XYZ");
  writer->write_words(format, batch.first_word());
  writer->pad(1);
  writer->flush();
  EXPECT_EQ(file.contents(), "<[abc][de]XYZ[abc] ");
}

// How the driver's loop ends, and what it wrote by then, all of it flushed.
TEST(format_words, ends_as_the_reader_and_the_format_say) {
  struct outcome_case {
    std::string format;
    std::string input;
    int fail_with;
    words_outcome outcome;
    std::string output;
  };
  const std::string too_long(WORD_CAPACITY + 1, 'w');
  for (const outcome_case& row : {
           outcome_case{"[%s]", "ab cd ", 0, words_outcome::words_ended, "[ab][cd]"},
           // The word the failed read cut short is not written.
           outcome_case{"[%s]", "ab cd", EIO, words_outcome::read_error, "[ab]"},
           outcome_case{"[%s]", "ab " + too_long, 0, words_outcome::word_too_long, "[ab]"},
           // Both words come in one batch, and only the first meets the refusal.
           outcome_case{"[%s]%d", "ab cd ", 0, words_outcome::refused, "[ab]"},
           outcome_case{"[%s]%d", " \n ", 0, words_outcome::words_ended, ""},
       }) {
    output_file file;
    auto writer = std::make_unique<output_writer>(file.descriptor());
    testing::chunked_source source(row.input, 0, row.fail_with);
    word_reader reader(source, text_convention::lf, testing::reader_storage());
    const prepared_format format(text_convention::lf, parse_format(row.format));
    EXPECT_EQ(format_words(reader, format, *writer, false), row.outcome) << row.format;
    writer->flush();
    EXPECT_EQ(file.contents(), row.output) << row.format;
  }
}

// Hands out its bytes three at a time, and notes what the output file held at each read.
class watching_source final : public byte_source {
 public:
  watching_source(std::string data, const output_file& output)
      : source_(std::move(data), 3), output_(output) {}
  long read_some(char* into, std::size_t capacity) override {
    seen.push_back(output_.contents());
    return source_.read_some(into, capacity);
  }

  std::vector<std::string> seen;

 private:
  testing::chunked_source source_;
  const output_file& output_;
};

// A terminal sees each batch's output before the next read; a file sees it when the buffer is
// written.
TEST(format_words, flushes_each_batch_when_unbuffered) {
  for (const bool unbuffered : {true, false}) {
    output_file file;
    auto writer = std::make_unique<output_writer>(file.descriptor());
    watching_source source("ab cd ef ", file);
    word_reader reader(source, text_convention::lf, testing::reader_storage());
    const prepared_format format(text_convention::lf, parse_format("[%s]"));
    EXPECT_EQ(format_words(reader, format, *writer, unbuffered), words_outcome::words_ended);
    const std::vector<std::string> expected =
        unbuffered ? std::vector<std::string>{"", "[ab]", "[ab][cd]", "[ab][cd][ef]"}
                   : std::vector<std::string>{"", "", "", ""};
    EXPECT_EQ(source.seen, expected) << "unbuffered " << unbuffered;
  }
}

// Once a batch could not be written, the input is left unread.
TEST(format_words, reads_nothing_after_a_write_error) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  auto writer = std::make_unique<output_writer>(full);
  testing::chunked_source source("ab cd ef ", 3);
  word_reader reader(source, text_convention::lf, testing::reader_storage());
  const prepared_format format(text_convention::lf, parse_format("[%s]"));
  EXPECT_EQ(format_words(reader, format, *writer, true), words_outcome::write_failed);
  EXPECT_EQ(writer->error(), ENOSPC);
  EXPECT_EQ(source.reads, 1);
  close(full);
}

// The floating-point refusal ends the process with no flush, so it writes out beforehand what a
// C stream with a 512-byte buffer would have: whole blocks, or everything on a terminal.
TEST(format_words, leaves_whole_blocks_written_at_a_floating_point_refusal) {
  for (const bool unbuffered : {false, true}) {
    output_file file;
    auto writer = std::make_unique<output_writer>(file.descriptor());
    testing::chunked_source source("w x", 0);
    word_reader reader(source, text_convention::lf, testing::reader_storage());
    const prepared_format format(text_convention::lf, parse_format("%600s%f"));
    EXPECT_EQ(format_words(reader, format, *writer, unbuffered), words_outcome::refused);
    EXPECT_EQ(file.contents().size(), unbuffered ? 600u : 512u) << "unbuffered " << unbuffered;
  }
}

}  // namespace
}  // namespace wordfmt
