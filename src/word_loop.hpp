#pragma once
// The steps of a prepared format, and which loop of the per-word path (word_path.hpp) writes
// words through them: chosen once, by choose_loop, when the format is prepared.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "spare_bytes.hpp"

namespace wordfmt {

// Literal bytes, then the word through a field if the step has one.
struct prepared_step {
  static constexpr std::uint32_t WHOLE_WORD = UINT32_MAX;  // no precision: words are shorter

  std::size_t literal_size = 0;  // the step's part of prepared_format::literals()
  bool has_field = false;
  bool left_justify = false;
  std::uint32_t field_width = 0;
  std::uint32_t precision = WHOLE_WORD;
};

// The unit of the per-word copies: vector moves, and no length to test for short pieces.
inline constexpr std::size_t COPY_BLOCK = 32;
static_assert(2 * COPY_BLOCK <= SPARE_BYTES, "a piece's first two blocks are readable");
// The most fields, and the longest literal, that a loop holds in registers.
inline constexpr std::size_t MOST_HELD_FIELDS = 4;
inline constexpr std::size_t HELD_LITERAL = 2 * COPY_BLOCK;

// How a held loop writes the word in each field.
enum class field_kind : std::uint8_t {
  as_it_stands,   // no width, no precision
  short_cut,      // a precision of at most one block, no width: one block copied
  padded_after,   // a width of at most two blocks and the '-' flag, no precision
  padded_before,  // a width of at most two blocks, no precision
  any,
};

// The bytes each literal of a held loop is stored in: a narrower store crosses fewer cache lines.
inline constexpr std::size_t HELD_WIDTHS[] = {8, COPY_BLOCK, HELD_LITERAL};

struct word_loop {
  // Bytes each literal is held in, one of HELD_WIDTHS; 0 for the general loop, which walks the
  // steps instead.
  std::uint8_t literal_width = 0;
  std::uint8_t held_fields = 0;
  field_kind kind = field_kind::as_it_stands;

  friend bool operator==(const word_loop&, const word_loop&) = default;
};
inline constexpr word_loop GENERAL_LOOP{};

// Every loop the per-word path has, the general one first: each set of kernels builds one for
// each shape, in this order, and a prepared format keeps the index of its own. A held loop has
// any kind of field where there is one, and the word as it stands where there are more.
inline constexpr auto LOOP_SHAPES = [] {
  constexpr field_kind KINDS[] = {field_kind::as_it_stands, field_kind::short_cut,
                                  field_kind::padded_after, field_kind::padded_before,
                                  field_kind::any};
  std::array<word_loop, 1 + std::size(HELD_WIDTHS) * (MOST_HELD_FIELDS + std::size(KINDS))>
      shapes{};
  std::size_t count = 0;
  shapes[count++] = GENERAL_LOOP;
  for (const std::size_t width : HELD_WIDTHS) {
    for (std::size_t fields = 0; fields <= MOST_HELD_FIELDS; ++fields) {
      for (const field_kind kind : KINDS) {
        if (fields != 1 && kind != field_kind::as_it_stands) continue;
        shapes[count++] = {.literal_width = static_cast<std::uint8_t>(width),
                           .held_fields = static_cast<std::uint8_t>(fields),
                           .kind = kind};
      }
    }
  }
  return shapes;
}();

// Where a shape stands in LOOP_SHAPES; LOOP_SHAPES.size() for one that has no loop.
constexpr std::size_t loop_index_of(const word_loop& shape) {
  std::size_t index = 0;
  while (index < LOOP_SHAPES.size() && LOOP_SHAPES[index] != shape) ++index;
  return index;
}
// A place left unfilled would hold a second general loop.
static_assert(
    [] {
      for (std::size_t index = 0; index < LOOP_SHAPES.size(); ++index) {
        if (loop_index_of(LOOP_SHAPES[index]) != index) return false;
      }
      return true;
    }(),
    "each shape stands once in the list");

inline std::string describe(const word_loop& loop) {
  if (loop == GENERAL_LOOP) return "general";
  static constexpr const char* KINDS[] = {"as it stands", "short cut", "padded after",
                                          "padded before", "any"};
  return "held: " + std::to_string(loop.held_fields) + " fields " +
         KINDS[static_cast<int>(loop.kind)] + ", literals in " +
         std::to_string(loop.literal_width) + " bytes";
}

inline field_kind kind_of(const prepared_step& field) {
  const bool whole = field.precision == prepared_step::WHOLE_WORD;
  if (field.field_width == 0) {
    if (whole) return field_kind::as_it_stands;
    return field.precision <= COPY_BLOCK ? field_kind::short_cut : field_kind::any;
  }
  if (!whole || field.field_width > 2 * COPY_BLOCK) return field_kind::any;
  return field.left_justify ? field_kind::padded_after : field_kind::padded_before;
}

// Up to four fields with every literal in registers, as a loop written for the one format:
// any kind of field where there is one, the word as it stands where there are more. Every
// other format walks its steps. A held loop writes the first literal of a word with the last of
// the word before it, as one piece, so the two must fit the width together.
inline word_loop choose_loop(std::span<const prepared_step> steps) {
  std::size_t fields = 0;
  std::size_t longest_literal = 0;
  field_kind kind = field_kind::as_it_stands;
  for (const prepared_step& step : steps) {
    longest_literal = std::max(longest_literal, step.literal_size);
    if (!step.has_field) continue;
    ++fields;
    if (kind_of(step) != field_kind::as_it_stands) kind = kind_of(step);
  }
  if (fields > 0) {
    const std::size_t last = steps.size() > fields ? steps.back().literal_size : 0;
    longest_literal = std::max(longest_literal, steps.front().literal_size + last);
  }
  if (fields > MOST_HELD_FIELDS || longest_literal > HELD_LITERAL) return GENERAL_LOOP;
  if (fields > 1 && kind != field_kind::as_it_stands) return GENERAL_LOOP;
  std::size_t width = HELD_LITERAL;
  for (const std::size_t held : HELD_WIDTHS) {
    if (longest_literal <= held) {
      width = held;
      break;
    }
  }
  return {.literal_width = static_cast<std::uint8_t>(width),
          .held_fields = static_cast<std::uint8_t>(fields),
          .kind = kind};
}

}  // namespace wordfmt
