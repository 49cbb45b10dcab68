#pragma once
// The translation and the formatting of a word done the plain way, a byte at a time, sharing no
// code with the tool's parser: the fuzzers' oracle for what the tool must write.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_plan.hpp"
#include "text_convention.hpp"
#include "translate_format.hpp"

namespace wordfmt::reference {

using namespace std::string_view_literals;

// What the translation must give, in plain types of its own.
struct plain_translation {
  std::string text;
  std::optional<char> unrecognized_escape;
};

// The translation done the plain way, one byte at a time, with where each translated byte
// was typed.
struct reference_translated {
  plain_translation translated;
  std::vector<std::size_t> typed_at;
};

inline reference_translated reference_translation(const char* argument) {
  reference_translated expected;
  std::string& text = expected.translated.text;
  for (const char* at = argument; *at != '\0'; ++at) {
    expected.typed_at.push_back(static_cast<std::size_t>(at - argument));
    if (*at == '!') {
      text += '%';
    } else if (*at != '\\') {
      text += *at;
    } else {
      const char letter = *++at;
      const char* const letters = "\\fnt";
      const char* const bytes = "\\\f\n\t";
      const std::size_t named =
          letter == '\0' ? std::string_view::npos : std::string_view(letters).find(letter);
      if (named == std::string_view::npos) return {{"", letter}, {}};
      text += bytes[named];
    }
  }
  return expected;
}

inline bool is_one_of(char byte, std::string_view set) {
  return set.find(byte) != std::string_view::npos;
}

inline bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

inline constexpr std::uint64_t LARGEST_NUMBER = 2147483647;

// A directive as read a byte at a time from just after its '%'.
struct reference_directive {
  std::size_t end = 0;  // one past the conversion letter; 0 when it cannot be read
  char conversion = '\0';
  bool left_justify = false;
  bool star = false;
  bool number_too_large = false;
  std::uint64_t width = 0;
  std::optional<std::uint64_t> precision;
};

// Where a directive's reading stands: the elements come in this order, each may be absent.
enum class element { flags, width, precision, sizes };

// Digits or one '*', for the width or for the precision.
struct amount_reader {
  std::uint64_t value = 0;
  bool started = false;
  bool star = false;

  bool take(char byte, reference_directive& read) {
    if (is_digit(byte) && !star) {
      // Saturating well above the limit, so a long run of digits cannot wrap.
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(byte - '0'),
                                      LARGEST_NUMBER * 10);
      read.number_too_large |= value > LARGEST_NUMBER;
      return started = true;
    }
    if (byte == '*' && !started) return read.star = star = started = true;
    return false;
  }
};

inline reference_directive read_reference_directive(std::string_view format, std::size_t percent) {
  reference_directive read;
  element now = element::flags;
  amount_reader width;
  amount_reader precision;
  for (std::size_t at = percent + 1; at < format.size(); ++at) {
    const char byte = format[at];
    if (now == element::flags) {
      if (byte == '-') {
        read.left_justify = true;
        continue;
      }
      if (byte == '0' && !read.left_justify) {
        now = element::width;  // this '0' was the last flag
        continue;
      }
      if (is_one_of(byte, "+ #0")) continue;
      now = element::width;
    }
    if (now == element::width) {
      if (width.take(byte, read)) continue;
      now = element::sizes;
      if (byte == '.') {
        now = element::precision;
        read.precision = 0;
        continue;
      }
    }
    if (now == element::precision) {
      if (precision.take(byte, read)) continue;
      now = element::sizes;
    }
    if (is_one_of(byte, "hlLNF")) continue;
    if (is_one_of(byte, "sceEfgGdiouxXpn")) {
      read.conversion = byte;
      read.end = at + 1;
    }
    break;
  }
  read.width = width.value;
  if (read.precision) read.precision = precision.value;
  return read;
}

inline std::optional<format_refusal> reference_judgement(const reference_directive& read) {
  if (is_one_of(read.conversion, "eEfgG")) return format_refusal::floating_point;
  if (read.conversion != 's' || read.star) return format_refusal::foreign_argument;
  if (read.number_too_large) return format_refusal::number_too_large;
  return std::nullopt;
}

// The refused directive runs from `at` up to `end` in the translated format.
struct reference_refusal {
  format_refusal kind;
  std::size_t at;
  std::size_t end;
};

// Counts the output and keeps its bytes when given a string to keep them in, up to `most` bytes
// in that string: a field may be gigabytes wide.
struct reference_output {
  std::uint64_t length = 0;
  std::string* text = nullptr;
  std::size_t most = std::string::npos;

  std::size_t room() const { return text->size() < most ? most - text->size() : 0; }
  void bytes(std::string_view piece) {
    length += piece.size();
    if (text) text->append(piece.substr(0, room()));
  }
  void blanks(std::uint64_t count) {
    length += count;
    if (text) text->append(static_cast<std::size_t>(std::min<std::uint64_t>(count, room())), ' ');
  }
  void literal(char byte, text_convention convention) {
    bytes(byte == '\n' && convention == text_convention::crlf ? "\r\n"sv
                                                              : std::string_view(&byte, 1));
  }
};

// The word through the format, walked a byte at a time, up to a refused directive if any.
inline std::optional<reference_refusal> reference_format(std::string_view format,
                                                         std::string_view word,
                                                         text_convention convention,
                                                         reference_output& out) {
  for (std::size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      out.literal(format[at++], convention);
      continue;
    }
    if (at + 1 < format.size() && format[at + 1] == '%') {
      out.bytes("%");
      at += 2;
      continue;
    }
    const reference_directive read = read_reference_directive(format, at);
    if (read.end == 0) {
      // Uninterpretable: it and everything after it is text.
      for (; at < format.size(); ++at) out.literal(format[at], convention);
      break;
    }
    if (const std::optional<format_refusal> refusal = reference_judgement(read)) {
      return reference_refusal{*refusal, at, read.end};
    }
    const std::uint64_t shown =
        std::min<std::uint64_t>(word.size(), read.precision.value_or(~0ull));
    const std::uint64_t padding = read.width > shown ? read.width - shown : 0;
    if (!read.left_justify) out.blanks(padding);
    out.bytes(word.substr(0, shown));
    if (read.left_justify) out.blanks(padding);
    at = read.end;
  }
  return std::nullopt;
}

inline std::uint64_t reference_length(std::string_view format, std::string_view word,
                                      text_convention convention) {
  reference_output counter;
  reference_format(format, word, convention, counter);
  return counter.length;
}

inline std::string reference_text(std::string_view format, std::string_view word,
                                  text_convention convention) {
  std::string text;
  reference_output out{0, &text};
  reference_format(format, word, convention, out);
  return text;
}

// The message the tool documents for the refusal of the directive as typed, as it reaches
// standard error.
inline std::string reference_message(format_refusal refusal, std::string_view typed_directive,
                                     text_convention convention) {
  const std::string line_end = convention == text_convention::crlf ? "\r\n" : "\n";
  const std::string directive(typed_directive);
  switch (refusal) {
    case format_refusal::floating_point:
      return "\r\nprintf : floating point formats not linked\r\n";
    case format_refusal::foreign_argument:
      return "Directive " + directive + " takes an argument other than the word" + line_end;
    case format_refusal::number_too_large:
      return "Width or precision in " + directive + " is larger than 2147483647" + line_end;
  }
  return "";
}

}  // namespace wordfmt::reference
