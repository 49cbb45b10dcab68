#pragma once
// The plan made ready for the per-word path, and format_word, which applies it to one word by
// copying and padding only. A prepared_format owns its literal text, in the output convention
// and padded, so every piece it hands a sink is a padded_slice; it is neither copied nor moved,
// so those pieces cannot outlive it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format_plan.hpp"
#include "spare_bytes.hpp"
#include "text_convention.hpp"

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

// Shapes that the output writer gives paths of their own, every literal in them at most
// SHORT_LITERAL bytes.
enum class format_shape {
  prefix_word_suffix,   // literal, the word as it stands, literal: most formats
  prefix_field_suffix,  // literal, the word with a width or precision, literal
  plain_fields,         // literals and the word as it stands, in turn
  general,
};
inline constexpr std::size_t SHORT_LITERAL = 32;

class prepared_format {
 public:
  prepared_format(text_convention convention, const format_plan& plan);
  prepared_format(const prepared_format&) = delete;
  prepared_format& operator=(const prepared_format&) = delete;

  format_shape shape() const { return shape_; }
  std::span<const prepared_step> steps() const& { return steps_; }
  // A temporary's steps and literals are freed before the pieces handed out could be used.
  std::span<const prepared_step> steps() const&& = delete;
  // The literal bytes of every step, one after the other.
  padded_slice literals() const& { return literals_.slice(0, literals_.size()); }
  padded_slice literals() const&& = delete;
  // The literals and the field of the shapes with one field.
  padded_slice prefix() const { return prefix_; }
  padded_slice suffix() const { return suffix_; }
  const prepared_step& field() const { return steps_.front(); }
  // No word of this size writes more: padding is counted whole, precision not at all.
  std::uint64_t most_bytes_for(std::size_t word_size) const {
    return fixed_bytes_ + field_count_ * std::uint64_t{word_size};
  }
  std::uint64_t field_count() const { return field_count_; }
  // Met once every step is written, so a word writes what comes before it first.
  std::optional<format_refusal> refusal() const { return refusal_; }

 private:
  // The literal text and the steps, made in one pass over the plan.
  struct layout {
    std::string literals;
    std::vector<prepared_step> steps;
  };
  static layout lay_out(text_convention convention, const format_plan& plan);
  prepared_format(layout laid_out, std::optional<format_refusal> refusal);

  padded_text literals_;
  std::vector<prepared_step> steps_;
  format_shape shape_ = format_shape::general;
  padded_slice prefix_;
  padded_slice suffix_;
  std::uint64_t fixed_bytes_ = 0;
  std::uint64_t field_count_ = 0;
  std::optional<format_refusal> refusal_;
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
