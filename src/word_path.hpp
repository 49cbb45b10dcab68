#pragma once
// The per-word path, written once over a set of kernels and built by each set's own unit in
// kernels/: the reader's classification of a chunk into word edges, and the writer's loops that
// format a batch of words straight from those edges. The reader and the writer lend their
// windows to these, and each shape of LOOP_SHAPES in word_loop.hpp has its loop here, at its
// index, which choose_loop picks once, when the format is prepared.
//
// Only the units in kernels/ include this: each builds it with its own instruction set, so
// every helper here is a template over the kernels or inlined always, and none built for one
// set can stand in for another's.

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "byte_scan.hpp"
#include "format_word.hpp"
#include "kernel_set.hpp"
#include "output_writer.hpp"
#include "spare_bytes.hpp"
#include "word_loop.hpp"
#include "word_reader.hpp"

#define WORDFMT_INLINE [[gnu::always_inline]] inline
#define WORDFMT_INLINE_LAMBDA __attribute__((always_inline))

namespace wordfmt {

// ---- What a set of kernels must give: the one contract every set's unit is built against ----

// A set that appends a window's edge places itself, within the room the reader leaves past them.
template <typename kernels>
concept has_own_append = requires(std::uint32_t* out, std::uint32_t base, std::uint64_t edges) {
  { kernels::append_edges(out, base, edges) } -> std::same_as<std::uint32_t*>;
  requires kernels::PLACES_WRITTEN_PAST < EDGES_WRITTEN_PAST;
};

// A set whose registers are wider than a copy block copies long words in them: two blocks' worth
// at a time, which the spare bytes on both sides of a piece allow.
template <typename kernels>
concept has_wide_block = requires(const char* from, char* to,
                                  const typename kernels::wide_block& wide) {
  { kernels::wide_block::load(from) } -> std::same_as<typename kernels::wide_block>;
  wide.store(to);
  requires kernels::wide_block::SIZE == 2 * COPY_BLOCK;
};

// Masks of MASK_WINDOW bytes (whitespace, CRs, any one byte), bit counts, the CR-dropping copy,
// and a copy block of COPY_BLOCK bytes; the edge append and the wide block are optional, and
// must keep to their room if given.
template <typename kernels>
concept kernel_contract = requires(const char* window, char* to, std::size_t count, char byte,
                                   std::uint64_t bits, std::uint64_t& returns,
                                   const typename kernels::block& block) {
  { kernels::whitespace_mask(window) } -> std::same_as<std::uint64_t>;
  { kernels::whitespace_and_returns(window, returns) } -> std::same_as<std::uint64_t>;
  { kernels::matching_bytes(window, byte) } -> std::same_as<std::uint64_t>;
  { kernels::lowest_bit(bits) } -> std::same_as<unsigned>;
  { kernels::count_bits(bits) } -> std::same_as<unsigned>;
  { kernels::copy_without_carriage_returns(window, count, to) } -> std::same_as<std::size_t>;
  { kernels::block::load(window) } -> std::same_as<typename kernels::block>;
  { kernels::block::blanks() } -> std::same_as<typename kernels::block>;
  block.store(to);
  requires kernels::block::SIZE == COPY_BLOCK;
}
&&(has_own_append<kernels> || !requires { &kernels::append_edges; }) &&
    (has_wide_block<kernels> || !requires { typename kernels::wide_block; });

// ---- The reader: classification of a chunk into edges ----

// Appends the places of the edge bits, plus `base`: with the set's own append where it has one,
// else eight at a time whatever their number, as a loop per edge would mispredict at its end.
// Writes up to seven places past the last.
template <typename kernels>
WORDFMT_INLINE std::uint32_t* append_edges(std::uint32_t* out, std::uint32_t base,
                                           std::uint64_t edges) {
  if constexpr (has_own_append<kernels>) {
    return kernels::append_edges(out, base, edges);
  } else {
    static_assert(7 < EDGES_WRITTEN_PAST);
    std::uint32_t* const end = out + kernels::count_bits(edges);
    do {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        out[lane] = base + kernels::lowest_bit(edges);
        edges &= edges - 1;
      }
      out += 8;
    } while (out < end);
    return end;
  }
}

// Called only where a CR may be followed by a word byte, which in CR LF lines is rare.
// Whether dropping the CRs among the first `length` bytes of the window could join bytes into
// one word: whether one of them is followed by a word byte, or by a byte not read yet, among
// the `readable` bytes that start there. A CR followed by whitespace splits words just as that
// whitespace does, whether it is dropped or kept.
template <typename kernels>
WORDFMT_INLINE bool returns_may_join(const char* window, std::uint64_t whitespace,
                                     std::uint64_t returns, std::size_t length,
                                     std::size_t readable) {
  std::uint64_t whitespace_follows = whitespace >> 1;
  const auto first = [](std::size_t count) {
    return count < MASK_WINDOW ? (std::uint64_t{1} << count) - 1 : ~std::uint64_t{0};
  };
  returns &= first(length);
  // A CR in the next window is whitespace only if that window's scan, too late for this one's
  // edges, would keep it: treat it as a byte that may join.
  const char next = window[MASK_WINDOW];
  if (readable > MASK_WINDOW && next != '\r') {
    whitespace_follows |= std::uint64_t{is_whitespace(static_cast<unsigned char>(next))}
                          << (MASK_WINDOW - 1);
  }
  return (returns & ~(whitespace_follows & first(readable - 1))) != 0;
}

// Only the last block read is left to scan, so this happens once a block at most. The windows
// after it are classified without looking for the end-of-file mark, which is looked for here.
template <typename kernels>
WORDFMT_INLINE void drop_carriage_returns_from(scan_window reader, std::size_t start) {
  char* const storage = reader.storage().data();
  if (const void* mark = std::memchr(storage + start, END_OF_FILE_MARK, reader.end() - start)) {
    reader.data_ends_at_mark(static_cast<std::size_t>(static_cast<const char*>(mark) - storage));
  }
  const std::size_t count = reader.end() - start;
  assert(count <= READ_BLOCK);
  // The copy back needs a source it cannot overlap: the last block of the storage.
  char* const spare = storage + READER_STORAGE - READ_BLOCK;
  std::memcpy(spare, storage + start, count);
  reader.returns_dropped_to(start +
                            kernels::copy_without_carriage_returns(spare, count, storage + start));
}

template <text_convention convention, typename kernels>
WORDFMT_INLINE void scan_chunk(scan_window reader) {
  const char* const data = reader.storage().data();
  std::size_t scan_end = std::min(reader.end(), reader.scanned() + scan_window::CHUNK);
  std::uint32_t* out = reader.edges_end();
  std::uint64_t after_whitespace = reader.after_whitespace();
  std::size_t position = reader.scanned();
  // The inner loop makes no call, so its constants stay in registers; it leaves early only
  // when the data ends at a mark in the window, or the CRs of the block must go first.
  for (;;) {
    const std::size_t data_end = reader.end();
    const bool check_returns = convention == text_convention::crlf && !reader.returns_dropped();
    std::uint64_t marks = 0;
    while (position < scan_end) {
      // The last window may reach past the data, never past the storage.
      const char* const window = data + position;
      const std::size_t length = std::min<std::size_t>(MASK_WINDOW, scan_end - position);
      std::uint64_t whitespace;
      if (check_returns) {
        std::uint64_t returns;
        whitespace = kernels::whitespace_and_returns(window, returns);
        // In the same pass as the CRs: a pass of its own over every block read costs more.
        marks = kernels::matching_bytes(window, END_OF_FILE_MARK);
        // Bytes past those read count as word bytes; the last place's follower is unknown here.
        std::uint64_t whitespace_follows = whitespace >> 1;
        if (position + MASK_WINDOW >= data_end) {
          whitespace_follows &= (std::uint64_t{1} << (data_end - position - 1)) - 1;
          marks &= data_end - position < MASK_WINDOW
                       ? (std::uint64_t{1} << (data_end - position)) - 1
                       : ~std::uint64_t{0};
        }
        if (marks != 0) [[unlikely]] {
          break;
        }
        if ((returns & ~whitespace_follows) != 0 &&
            returns_may_join<kernels>(window, whitespace, returns, length, data_end - position)) {
          break;
        }
      } else {
        whitespace = kernels::whitespace_mask(window);
      }
      std::uint64_t edges = whitespace ^ ((whitespace << 1) | after_whitespace);
      after_whitespace = whitespace >> (MASK_WINDOW - 1);
      if (length < MASK_WINDOW) {
        edges &= (std::uint64_t{1} << length) - 1;
        after_whitespace = (whitespace >> (length - 1)) & 1;
      }
      // Long words leave most windows without an edge.
      if (edges != 0) out = append_edges<kernels>(out, static_cast<std::uint32_t>(position), edges);
      position += length;
    }
    if (position >= scan_end) break;
    // The window is classified again, with the data ending before the mark or its CRs gone.
    if (marks != 0) {
      reader.data_ends_at_mark(position + kernels::lowest_bit(marks));
    } else {
      drop_carriage_returns_from<kernels>(reader, position);
    }
    scan_end = std::min(reader.end(), scan_end);
  }
  reader.scanned_to(position, after_whitespace != 0, out);
}

// ---- The writer: the loops of the per-word path ----

// Two copy blocks as one, for a set without a wider register.
template <typename block>
struct block_pair {
  static constexpr std::size_t SIZE = 2 * block::SIZE;
  static block_pair load(const char* from) {
    return {block::load(from), block::load(from + block::SIZE)};
  }
  void store(char* to) const {
    low.store(to);
    high.store(to + block::SIZE);
  }
  block low, high;
};

template <typename kernels>
struct wide_block_of {
  using type = block_pair<typename kernels::block>;
};
template <has_wide_block kernels>
struct wide_block_of<kernels> {
  using type = typename kernels::wide_block;
};

// The sink of the per-word path, for room already checked: whole blocks, no tests of room.
// It takes only padded slices, whose spare bytes make the last block's reads safe; the block
// it stores past a piece's end lands in the writer's spare bytes or under the next piece.
template <typename kernels>
class block_output {
 public:
  using block = typename kernels::block;
  using wide_block = typename wide_block_of<kernels>::type;
  static_assert(block::SIZE == COPY_BLOCK && wide_block::SIZE == 2 * COPY_BLOCK);

  explicit block_output(char* at) : at_(at) {}

  // Two blocks whatever the size: most words fit in them, and only longer ones meet the
  // loop's branch, which would mispredict on words of mixed lengths.
  WORDFMT_INLINE void write(padded_slice piece) { write(held_piece::of(piece)); }
  // A piece's first two blocks in registers, for a word that fills several fields: loaded once,
  // as a compiler cannot tell that the stores between leave the word's bytes as they were.
  struct held_piece {
    static held_piece of(padded_slice piece) {
      return {block::load(piece.data()), block::load(piece.data() + COPY_BLOCK), piece};
    }
    block low, high;
    padded_slice piece;
  };
  WORDFMT_INLINE void write(const held_piece& held) {
    held.low.store(at_);
    held.high.store(at_ + COPY_BLOCK);
    const padded_slice piece = held.piece;
    // Two blocks a turn for long words, in the set's widest register: a turn may reach a block
    // past the piece, which the spare bytes on both sides allow.
    if (piece.size() > 2 * COPY_BLOCK) [[unlikely]] {
      for (std::size_t done = 2 * COPY_BLOCK; done < piece.size(); done += wide_block::SIZE) {
        wide_block::load(piece.data() + done).store(at_ + done);
      }
    }
    at_ += piece.size();
  }
  WORDFMT_INLINE void write_short(padded_slice piece) {
    assert(piece.size() <= COPY_BLOCK);
    block::load(piece.data()).store(at_);
    at_ += piece.size();
  }
  // A literal held in registers, all of its width stored whatever its size.
  template <typename held>
  WORDFMT_INLINE void write_held(const held& literal, std::size_t size) {
    literal.store(at_);
    at_ += size;
  }
  // Two blocks whatever the count above 0, as for pieces: most padding fits in them.
  WORDFMT_INLINE void pad(std::size_t count) {
    if (count == 0) return;  // most fields need no padding
    const block blanks = block::blanks();
    blanks.store(at_);
    blanks.store(at_ + COPY_BLOCK);
    for (std::size_t done = 2 * COPY_BLOCK; done < count; done += COPY_BLOCK) {
      blanks.store(at_ + done);
    }
    at_ += count;
  }
  // A width of at most two blocks: two blocks of blanks serve whatever the word, without a
  // branch, after the word or before it.
  WORDFMT_INLINE void write_padded_after(padded_slice word, std::size_t width) {
    const block blanks = block::blanks();
    char* const word_start = at_;
    write(word);
    blanks.store(at_);
    blanks.store(at_ + COPY_BLOCK);
    at_ = word_start + std::max(word.size(), width);
  }
  WORDFMT_INLINE void write_padded_before(padded_slice word, std::size_t width) {
    const block blanks = block::blanks();
    blanks.store(at_);
    blanks.store(at_ + COPY_BLOCK);
    at_ += width > word.size() ? width - word.size() : 0;
    write(word);
  }
  char* at() const { return at_; }

 private:
  char* at_;
};

// A literal of at most `width` bytes, in registers: a scalar for the narrowest, else blocks.
template <typename block, std::size_t width>
class held_literal {
 public:
  static_assert(width % COPY_BLOCK == 0 && width <= SPARE_BYTES);
  static held_literal load(const char* from) {
    held_literal literal;
    for (std::size_t part = 0; part < width / COPY_BLOCK; ++part) {
      literal.blocks_[part] = block::load(from + part * COPY_BLOCK);
    }
    return literal;
  }
  WORDFMT_INLINE void store(char* to) const {
    for (std::size_t part = 0; part < width / COPY_BLOCK; ++part) {
      blocks_[part].store(to + part * COPY_BLOCK);
    }
  }

 private:
  std::array<block, width / COPY_BLOCK> blocks_;
};

template <typename block>
class held_literal<block, 8> {
 public:
  static held_literal load(const char* from) {
    held_literal literal;
    std::memcpy(&literal.bytes_, from, sizeof literal.bytes_);
    return literal;
  }
  WORDFMT_INLINE void store(char* to) const { std::memcpy(to, &bytes_, sizeof bytes_); }

 private:
  std::uint64_t bytes_;
};

// Writes each word through `write_word` into room checked once, by `fits`, for the most it may
// write before the window's end. The inner loop makes no call, so that nothing forces held literals
// out of their registers; a word that may not fit in the room left takes the careful path outside
// it, where pieces are copied exactly and the buffer drains. Room is counted in 64 bits, which no
// format overflows. `prelude` writes `prelude_size` bytes before the first word, which the loop's
// words write again after each of them: they are taken back at its end.
template <typename kernels, typename Fits, typename WriteWord, typename Prelude>
WORDFMT_INLINE void write_each_word(output_window buffer, const prepared_format& format,
                                    word_batch words, Fits fits, WriteWord write_word,
                                    std::size_t prelude_size, Prelude prelude) {
  std::size_t index = 0;
  while (index < words.size()) {
    // A sink's writer may move to another window on the careful path, as it drains.
    char* const start = buffer.next();
    const char* const end = buffer.end();
    if (static_cast<std::size_t>(end - start) >= prelude_size) {
      block_output<kernels> out(start);
      prelude(out);
      for (; index < words.size(); ++index) {
        const padded_slice word = words[index];
        if (!fits(out.at(), word.size(), end)) break;
        write_word(out, word);
      }
      buffer.filled_to(out.at() - prelude_size);
    }
    if (index < words.size()) format_word(format, words[index++], buffer.writer());
  }
}

// Every literal in registers for the whole batch, `width` bytes each, and the fields in
// locals: the loop a careful engineer would write for the one format. The first literal is
// written once before the first word, and from then on with the last literal of each word, as
// one piece. A function of its own, as each loop is: inlined together, they left values of the
// loop on the stack.
template <typename kernels, std::size_t width, std::size_t fields, field_kind kind>
[[gnu::noinline]] void write_held(output_window buffer, const prepared_format& format,
                                  word_batch words) {
  using block = typename kernels::block;
  static_assert(fields <= MOST_HELD_FIELDS && (fields == 1 || kind == field_kind::as_it_stands));
  const padded_slice literals = format.literals();
  const std::span<const prepared_step> steps = format.steps();
  assert(format.loop() == (word_loop{.literal_width = width, .held_fields = fields, .kind = kind}));
  // Literal `at` comes before field `at`; without a literal after the last field, the one
  // there is empty.
  std::array<padded_slice, fields + 1> literal_of;
  std::array<prepared_step, fields> field{};
  for (std::size_t at = 0, start = 0; at <= fields; ++at) {
    const std::size_t size = at < steps.size() ? steps[at].literal_size : 0;
    literal_of[at] = literals.part(start, size);
    start += size;
    if (at < fields) field[at] = steps[at];
  }
  // Where words follow each other, the last literal and the next word's first are one piece;
  // a format without a field has only the one literal.
  const padded_slice first = fields > 0 ? literal_of.front() : padded_slice();
  const padded_slice joined = format.joined_ends();
  assert(joined.size() <= width);
  std::array<held_literal<block, width>, fields + 1> literal;
  std::array<std::size_t, fields + 1> literal_size{};
  for (std::size_t at = 0; at <= fields; ++at) {
    const padded_slice bytes = at == fields ? joined : literal_of[at];
    literal[at] = held_literal<block, width>::load(bytes.data());
    literal_size[at] = bytes.size();
  }
  // The last place a word may start at, in a register for the inner loop: a store to the
  // buffer might change the format, as far as a compiler can tell. None fits where the literals
  // and widths alone would fill the buffer.
  const std::uint64_t fixed_bytes = format.most_bytes_for(0);
  const auto fits = [=](const char* at, std::size_t size, const char* end) {
    const std::uint64_t window_end = reinterpret_cast<std::uintptr_t>(end);
    const std::uint64_t last_start =
        fixed_bytes <= output_writer::BUFFER_SIZE ? window_end - fixed_bytes : 0;
    return reinterpret_cast<std::uintptr_t>(at) + fields * std::uint64_t{size} <= last_start;
  };
  write_each_word<kernels>(
      buffer, format, words, fits,
      [&](block_output<kernels>& out, padded_slice word) WORDFMT_INLINE_LAMBDA {
        const auto held_word = block_output<kernels>::held_piece::of(word);
    // Unrolled, so that the literals are registers rather than an array.
#pragma GCC unroll 4
        for (std::size_t at = 0; at < fields; ++at) {
          // The first literal stands at the end of the word before.
          if (at > 0) out.write_held(literal[at], literal_size[at]);
          if constexpr (kind == field_kind::as_it_stands) {
            out.write(held_word);
          } else if constexpr (kind == field_kind::short_cut) {
            out.write_short(word.first(std::min<std::size_t>(word.size(), field[at].precision)));
          } else if constexpr (kind == field_kind::padded_after) {
            out.write_padded_after(word, field[at].field_width);
          } else if constexpr (kind == field_kind::padded_before) {
            out.write_padded_before(word, field[at].field_width);
          } else {
            write_field(field[at], word, out);
          }
        }
        out.write_held(literal[fields], literal_size[fields]);
      },
      first.size(), [&](block_output<kernels>& out) WORDFMT_INLINE_LAMBDA { out.write(first); });
}

template <typename kernels>
[[gnu::noinline]] void write_general(output_window buffer, const prepared_format& format,
                                     word_batch words) {
  write_each_word<kernels>(
      buffer, format, words,
      [&](const char* at, std::size_t size, const char* end) {
        return format.most_bytes_for(size) <= static_cast<std::uint64_t>(end - at);
      },
      [&](block_output<kernels>& out, padded_slice word)
          WORDFMT_INLINE_LAMBDA { format_word(format, word, out); },
      0, [](block_output<kernels>&) {});
}

// One loop for each shape of LOOP_SHAPES, at its index: no shape can go without one.
using write_loop = void (*)(output_window buffer, const prepared_format& format, word_batch words);

template <typename kernels, std::size_t index>
constexpr write_loop loop_for() {
  constexpr word_loop shape = LOOP_SHAPES[index];
  if constexpr (shape == GENERAL_LOOP) {
    return write_general<kernels>;
  } else {
    return write_held<kernels, shape.literal_width, shape.held_fields, shape.kind>;
  }
}

template <typename kernels, std::size_t... index>
constexpr std::array<write_loop, sizeof...(index)> loops_for(std::index_sequence<index...>) {
  return {loop_for<kernels, index>()...};
}

template <typename kernels>
inline constexpr std::array<write_loop, LOOP_SHAPES.size()> LOOPS =
    loops_for<kernels>(std::make_index_sequence<LOOP_SHAPES.size()>());

// ---- The set's entry points, for its row of the table ----

template <typename kernels>
struct word_path_of {
  static_assert(kernel_contract<kernels>, "a set of kernels must keep the contract");

  static void scan(scan_window reader) {
    if (reader.convention() == text_convention::lf) {
      scan_chunk<text_convention::lf, kernels>(reader);
    } else {
      scan_chunk<text_convention::crlf, kernels>(reader);
    }
  }
  static void write_words(output_window buffer, const prepared_format& format, word_batch words) {
    const std::size_t loop = format.loop_index();
    assert(loop < LOOP_SHAPES.size());
    LOOPS<kernels>[loop](buffer, format, words);
  }
  static constexpr word_path PATH = {
      .scan = scan,
      .write_words = write_words,
      .whitespace_mask = kernels::whitespace_mask,
      .whitespace_and_returns = kernels::whitespace_and_returns,
      .matching_bytes = kernels::matching_bytes,
      .lowest_bit = kernels::lowest_bit,
      .count_bits = kernels::count_bits,
      .copy_without_carriage_returns = kernels::copy_without_carriage_returns,
  };
};

}  // namespace wordfmt

#undef WORDFMT_INLINE
#undef WORDFMT_INLINE_LAMBDA
