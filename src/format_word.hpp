#pragma once
// The plan made ready for the per-word path, and format_word, which applies it to one word by
// copying and padding only: the careful path, and the general loop's step. A prepared_format owns
// its literal text, in the output convention and padded, so every piece it hands a sink is a
// padded_slice; it is neither copied nor moved, so those pieces cannot outlive it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "format_plan.hpp"
#include "held_memory.hpp"
#include "spare_bytes.hpp"
#include "text_convention.hpp"
#include "word_loop.hpp"

namespace wordfmt {

// Why a refused format stops, and the bytes it ends with on standard error, composed when the
// format is prepared: the directive as typed and the line ends in the convention, except in the
// floating-point message, written as it stands.
struct format_refusal_report {
  format_refusal kind;
  text_buffer message;
};

class prepared_format {
 public:
  prepared_format(text_convention convention, const format_plan& plan);
  prepared_format(const prepared_format&) = delete;
  prepared_format& operator=(const prepared_format&) = delete;

  std::span<const prepared_step> steps() const& { return steps_; }
  // A temporary's steps and literals are freed before the pieces handed out could be used.
  std::span<const prepared_step> steps() const&& = delete;
  // The literal bytes of every step, one after the other.
  padded_slice literals() const& { return literals_.slice(0, literals_.size()); }
  padded_slice literals() const&& = delete;
  // The literal after the last field and then the one before the first, which a held loop
  // writes between two words as one piece; the one literal of a format without a field.
  padded_slice joined_ends() const& { return joined_ends_.slice(0, joined_ends_.size()); }
  padded_slice joined_ends() const&& = delete;
  // No word of this size writes more: padding is counted whole, precision not at all. In 64
  // bits, which no format overflows, whatever the size of size_t.
  std::uint64_t most_bytes_for(std::size_t word_size) const {
    return fixed_bytes_ + field_count_ * std::uint64_t{word_size};
  }
  // The loop that writes words through the format, chosen once: its place in LOOP_SHAPES.
  std::size_t loop_index() const { return loop_index_; }
  word_loop loop() const { return LOOP_SHAPES[loop_index_]; }
  // Met once every step is written, so a word writes what comes before it first.
  const std::optional<format_refusal_report>& refusal() const& { return refusal_; }
  const std::optional<format_refusal_report>& refusal() const&& = delete;

 private:
  // The literal text and the steps, made in one pass over the plan.
  struct layout {
    text_buffer literals;
    held_list<prepared_step> steps;
  };
  static layout lay_out(text_convention convention, const format_plan& plan);
  prepared_format(layout laid_out, std::optional<format_refusal_report> refusal);
  static text_buffer join_ends(std::string_view literals, std::span<const prepared_step> steps);

  padded_text literals_;
  held_list<prepared_step> steps_;
  padded_text joined_ends_;
  std::size_t loop_index_ = 0;
  std::uint64_t fixed_bytes_ = 0;
  std::uint64_t field_count_ = 0;
  std::optional<format_refusal_report> refusal_;
};

// Inlined always, so that a caller built for other vector kernels builds them in its own.
template <typename Sink>
[[gnu::always_inline]] inline void write_field(const prepared_step& step, padded_slice word,
                                               Sink& out) {
  if (word.size() > step.precision) word = word.first(step.precision);
  const std::size_t padding = step.field_width > word.size() ? step.field_width - word.size() : 0;
  if (!step.left_justify) out.pad(padding);
  out.write(word);
  if (step.left_justify) out.pad(padding);
}

// Writes the word through the format, with the sink's `write` and `pad` as the only primitives.
template <typename Sink>
[[gnu::always_inline]] inline void format_word(const prepared_format& format, padded_slice word,
                                               Sink& out) {
  const padded_slice literals = format.literals();
  std::size_t literal_start = 0;
  for (const prepared_step& step : format.steps()) {
    out.write(literals.part(literal_start, step.literal_size));
    literal_start += step.literal_size;
    if (step.has_field) write_field(step, word, out);
  }
}

}  // namespace wordfmt
