#include "format_plan.hpp"

#include <cassert>
#include <climits>
#include <cstdint>

namespace wordfmt {

namespace {

constexpr bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

constexpr bool is_size_letter(char byte) {
  return byte == 'h' || byte == 'l' || byte == 'L' || byte == 'N' || byte == 'F';
}

constexpr bool is_floating_point(char byte) {
  return byte == 'e' || byte == 'E' || byte == 'f' || byte == 'g' || byte == 'G';
}

constexpr bool is_conversion(char byte) {
  return byte == 's' || is_floating_point(byte) ||
         std::string_view("cdiouxXpn").find(byte) != std::string_view::npos;
}

// One directive as read, before it is judged.
struct directive {
  std::size_t length = 0;  // 0: uninterpretable
  char conversion = '\0';
  bool takes_star = false;
  bool number_too_large = false;
  word_field field;
};

// A cursor over the format that reads past its end as NUL, a byte no element accepts.
struct cursor {
  std::string_view text;
  std::size_t at;

  char peek() const { return at < text.size() ? text[at] : '\0'; }
  bool take(char byte) { return peek() == byte ? (++at, true) : false; }
};

// Reads decimal digits; a value above INT_MAX is flagged, never wrapped. The sum is 64-bit:
// ten times INT_MAX does not fit a 32-bit size_t.
std::size_t read_number(cursor& in, bool& too_large) {
  std::uint64_t value = 0;
  for (; is_digit(in.peek()); ++in.at) {
    value = value * 10 + static_cast<std::uint64_t>(in.peek() - '0');
    if (value > INT_MAX) {
      too_large = true;
      value = INT_MAX;
    }
  }
  return static_cast<std::size_t>(value);
}

// Width or precision: digits, or a '*' that would ask for an argument.
std::size_t read_amount(cursor& in, directive& read) {
  if (in.take('*')) {
    read.takes_star = true;
    return 0;
  }
  return read_number(in, read.number_too_large);
}

// Reads the elements after the '%' at `percent` in their one order:
// flags, width, precision, size letters, conversion.
directive read_directive(std::string_view format, std::size_t percent) {
  cursor in{format, percent + 1};
  directive read;
  // A '0' ends the flags, unless a '-' came before it, which makes it a no-op.
  for (;; ++in.at) {
    const char byte = in.peek();
    if (byte == '-') {
      read.field.left_justify = true;
    } else if (byte == '0' && !read.field.left_justify) {
      ++in.at;
      break;
    } else if (byte != '+' && byte != ' ' && byte != '#' && byte != '0') {
      break;
    }
  }
  if (is_digit(in.peek()) || in.peek() == '*') read.field.field_width = read_amount(in, read);
  if (in.take('.')) read.field.precision = read_amount(in, read);
  while (is_size_letter(in.peek())) ++in.at;
  if (!is_conversion(in.peek())) return read;
  read.conversion = in.peek();
  read.length = in.at + 1 - percent;
  return read;
}

std::optional<format_refusal> judge(const directive& read) {
  if (is_floating_point(read.conversion)) return format_refusal::floating_point;
  if (read.conversion != 's' || read.takes_star) return format_refusal::foreign_argument;
  if (read.number_too_large) return format_refusal::number_too_large;
  return std::nullopt;
}

// The bytes from `start` up to `end`: with both within the text, no check can fail, and
// substr's, which would throw, is not needed.
std::string_view between(std::string_view text, std::size_t start, std::size_t end) {
  assert(start <= end && end <= text.size());
  return {text.data() + start, end - start};
}

// `as_typed` gives the argument's bytes behind a stretch of the format, by its start and length.
template <typename AsTyped>
format_plan parse(std::string_view format, AsTyped as_typed) {
  format_plan plan;
  std::size_t literal_start = 0;
  std::size_t percent = 0;
  while ((percent = format.find('%', percent)) != std::string_view::npos) {
    if (percent + 1 < format.size() && format[percent + 1] == '%') {
      // The literal run ends on the first '%' of the pair, so the pair writes one.
      plan.steps.push_back({between(format, literal_start, percent + 1), {}});
      literal_start = percent += 2;
      continue;
    }
    const directive read = read_directive(format, percent);
    if (read.length == 0) break;  // written as text, with everything after it
    const std::string_view literal = between(format, literal_start, percent);
    if (const std::optional<format_refusal> refusal = judge(read)) {
      plan.steps.push_back({literal, {}});
      plan.refusal = refused_directive{*refusal, as_typed(percent, read.length)};
      return plan;
    }
    plan.steps.push_back({literal, read.field});
    literal_start = percent += read.length;
  }
  if (literal_start < format.size()) {
    plan.steps.push_back({between(format, literal_start, format.size()), {}});
  }
  return plan;
}

}  // namespace

format_plan parse_format(const translated_format& format) {
  // No escape stands inside a directive, so the one refused was typed as one stretch.
  return parse(format.text, [&format](std::size_t start, std::size_t length) {
    return typed_stretch(format.typed, start, length);
  });
}

format_plan parse_format(std::string_view format) {
  return parse(format, [format](std::size_t start, std::size_t length) {
    return between(format, start, start + length);
  });
}

}  // namespace wordfmt
