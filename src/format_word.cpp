#include "format_word.hpp"

#include <cassert>
#include <utility>

namespace wordfmt {

prepared_format::prepared_format(text_convention convention, const format_plan& plan)
    : prepared_format(lay_out(convention, plan),
                      plan.refusal ? std::optional(plan.refusal->kind) : std::nullopt) {}

prepared_format::layout prepared_format::lay_out(text_convention convention,
                                                 const format_plan& plan) {
  layout laid_out;
  // Runs with no field between them, such as the two sides of a "%%", become one step.
  std::size_t pending = 0;
  for (const format_step& step : plan.steps) {
    const text_buffer literal = in_convention(convention, step.literal);
    laid_out.literals += literal;
    pending += literal.size();
    if (!step.field) continue;
    prepared_step prepared;
    prepared.literal_size = pending;
    prepared.has_field = true;
    prepared.left_justify = step.field->left_justify;
    // The parser caps both at INT_MAX.
    prepared.field_width = static_cast<std::uint32_t>(step.field->field_width);
    if (step.field->precision)
      prepared.precision = static_cast<std::uint32_t>(*step.field->precision);
    laid_out.steps.push_back(prepared);
    pending = 0;
  }
  if (pending > 0) laid_out.steps.push_back({.literal_size = pending});
  return laid_out;
}

prepared_format::prepared_format(layout laid_out, std::optional<format_refusal> refusal)
    : literals_(laid_out.literals), steps_(std::move(laid_out.steps)), refusal_(refusal) {
  for (const prepared_step& step : steps_) {
    if (!step.has_field) continue;
    fixed_bytes_ += step.field_width;
    ++field_count_;
  }
  fixed_bytes_ += literals_.size();
  const std::size_t loop = loop_index_of(choose_loop(steps_));
  // choose_loop names only shapes of the list; the general loop would serve any format.
  assert(loop < LOOP_SHAPES.size());
  loop_index_ = loop < LOOP_SHAPES.size() ? loop : 0;
}

}  // namespace wordfmt
