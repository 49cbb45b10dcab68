#include "format_word.hpp"

#include <cassert>
#include <utility>

#include "messages.hpp"

namespace wordfmt {

namespace {

std::optional<format_refusal_report> report_of(text_convention convention,
                                               const std::optional<refused_directive>& refusal) {
  if (!refusal) return std::nullopt;
  std::string_view message;
  switch (refusal->kind) {
    case format_refusal::floating_point:
      return format_refusal_report{refusal->kind, text_buffer(messages::FLOATING_POINT)};
    case format_refusal::foreign_argument:
      message = messages::FOREIGN_ARGUMENT;
      break;
    case format_refusal::number_too_large:
      message = messages::NUMBER_TOO_LARGE;
      break;
  }
  return format_refusal_report{
      refusal->kind, in_convention(convention, messages::compose(message, {refusal->as_typed}))};
}

}  // namespace

prepared_format::prepared_format(text_convention convention, const format_plan& plan)
    : prepared_format(lay_out(convention, plan), report_of(convention, plan.refusal)) {}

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

text_buffer prepared_format::join_ends(std::string_view literals,
                                       std::span<const prepared_step> steps) {
  if (steps.empty() || !steps.front().has_field) return text_buffer(literals);
  const std::size_t last = steps.back().has_field ? 0 : steps.back().literal_size;
  text_buffer joined(std::string_view(literals.data() + literals.size() - last, last));
  joined += std::string_view(literals.data(), steps.front().literal_size);
  return joined;
}

prepared_format::prepared_format(layout laid_out, std::optional<format_refusal_report> refusal)
    : literals_(laid_out.literals),
      steps_(std::move(laid_out.steps)),
      joined_ends_(join_ends(laid_out.literals, steps_)),
      refusal_(std::move(refusal)) {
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
