#include "output_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "kernel_set.hpp"
#include "platform.hpp"

namespace wordfmt {

namespace {

// Lambdas of the per-word path are inlined always, as block_output's members are.
#define WORDFMT_INLINE __attribute__((always_inline))

// The unit of the per-word copies: two vector moves, and no length to test for short pieces.
constexpr std::size_t COPY_BLOCK = 32;
static_assert(2 * COPY_BLOCK <= SPARE_BYTES, "a piece's first two blocks are readable");
static_assert(SHORT_LITERAL <= COPY_BLOCK, "a short literal is one block");

// One block held in registers, in each kernel set. Written as vector moves: a compiler may
// turn a larger fixed memcpy into `rep movs`, many times slower for short pieces.
class portable_block {
 public:
  portable_block() = default;
  static portable_block load(const char* from) {
    portable_block block;
    std::memcpy(block.bytes_, from, COPY_BLOCK);
    return block;
  }
  static portable_block blanks() {
    portable_block block;
    std::memset(block.bytes_, ' ', COPY_BLOCK);
    return block;
  }
  void store(char* to) const { std::memcpy(to, bytes_, COPY_BLOCK); }

 private:
  char bytes_[COPY_BLOCK];
};

#if defined(__SSE2__)
class sse2_block {
 public:
  sse2_block() = default;
  static sse2_block load(const char* from) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16))};
  }
  static sse2_block blanks() { return {_mm_set1_epi8(' '), _mm_set1_epi8(' ')}; }
  void store(char* to) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low_);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high_);
  }

 private:
  sse2_block(__m128i low, __m128i high) : low_(low), high_(high) {}
  __m128i low_;
  __m128i high_;
};
using baseline_block = sse2_block;
#else
using baseline_block = portable_block;
#endif

#if WORDFMT_HAS_AVX2_KERNELS
class avx2_block {
 public:
  avx2_block() = default;
  [[WORDFMT_AVX2]] static avx2_block load(const char* from) {
    return avx2_block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  }
  [[WORDFMT_AVX2]] static avx2_block blanks() { return avx2_block(_mm256_set1_epi8(' ')); }
  [[WORDFMT_AVX2]] void store(char* to) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes_);
  }

 private:
  [[WORDFMT_AVX2]] explicit avx2_block(__m256i bytes) : bytes_(bytes) {}
  __m256i bytes_;
};
#endif

// The sink of the per-word path, for room already checked: whole blocks, no tests of room.
// It takes only padded slices, whose spare bytes make the last block's reads safe; the block
// it stores past a piece's end lands in the writer's spare bytes or under the next piece.
template <typename block>
class block_output {
 public:
  explicit block_output(char* at) : at_(at) {}

  // Inlined always, so that the block's kernels are inlined into a caller built for them.
  // Two blocks whatever the size: most words fit in them, and only longer ones meet the
  // loop's branch, which would mispredict on words of mixed lengths.
  [[gnu::always_inline]] void write(padded_slice piece) {
    block::load(piece.data()).store(at_);
    block::load(piece.data() + COPY_BLOCK).store(at_ + COPY_BLOCK);
    for (std::size_t done = 2 * COPY_BLOCK; done < piece.size(); done += COPY_BLOCK) {
      block::load(piece.data() + done).store(at_ + done);
    }
    at_ += piece.size();
  }
  [[gnu::always_inline]] void write_short(padded_slice piece) {
    assert(piece.size() <= COPY_BLOCK);
    block::load(piece.data()).store(at_);
    at_ += piece.size();
  }
  [[gnu::always_inline]] void write(const block& literal, std::size_t size) {
    literal.store(at_);
    at_ += size;
  }
  // Two blocks whatever the count, as for pieces: most padding fits in them.
  [[gnu::always_inline]] void pad(std::size_t count) {
    if (count == 0) return;  // most fields need no padding
    const block blanks = block::blanks();
    blanks.store(at_);
    blanks.store(at_ + COPY_BLOCK);
    for (std::size_t done = 2 * COPY_BLOCK; done < count; done += COPY_BLOCK) {
      blanks.store(at_ + done);
    }
    at_ += count;
  }
  char* at() const { return at_; }

 private:
  char* at_;
};

}  // namespace

void output_writer::write(std::string_view text) {
  // After the first failure nothing more is produced: the error is what gets reported.
  while (!text.empty() && error_ == 0) {
    const std::size_t chunk = std::min(text.size(), BUFFER_SIZE - used_);
    std::memcpy(buffer_.data() + used_, text.data(), chunk);
    used_ += chunk;
    text.remove_prefix(chunk);
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

void output_writer::pad(std::size_t count) {
  while (count > 0 && error_ == 0) {
    const std::size_t chunk = std::min(count, BUFFER_SIZE - used_);
    std::memset(buffer_.data() + used_, ' ', chunk);
    used_ += chunk;
    count -= chunk;
    if (used_ == BUFFER_SIZE) drain(used_);
  }
}

// Writes each word through `write_word` into room checked once for `most_bytes` of it. The
// inner loop makes no call, so that nothing forces held literals out of their registers; a
// word that may not fit in the room left takes the careful path outside it, where pieces are
// copied exactly and the buffer drains.
template <typename block, typename MostBytes, typename WriteWord>
[[gnu::always_inline]] inline void output_writer::write_each_word(const prepared_format& format,
                                                                  word_batch words,
                                                                  MostBytes most_bytes,
                                                                  WriteWord write_word) {
  const char* const end = buffer_.data() + BUFFER_SIZE;
  std::size_t index = 0;
  while (index < words.size()) {
    block_output<block> out(buffer_.data() + used_);
    for (; index < words.size(); ++index) {
      const padded_slice word = words[index];
      if (most_bytes(word.size()) > static_cast<std::size_t>(end - out.at())) break;
      write_word(out, word);
    }
    used_ = static_cast<std::size_t>(out.at() - buffer_.data());
    if (index < words.size()) format_word(format, words[index++], *this);
  }
}

// The literals stay in registers for the whole batch, and the field in a local.
template <typename block, output_writer::field_kind kind>
[[gnu::always_inline]] inline void output_writer::write_one_field(const prepared_format& format,
                                                                  word_batch words) {
  const block prefix = block::load(format.prefix().data());
  const block suffix = block::load(format.suffix().data());
  const std::size_t prefix_size = format.prefix().size();
  const std::size_t suffix_size = format.suffix().size();
  const prepared_step field = format.field();
  const std::size_t most_fixed = prefix_size + field.field_width + suffix_size;
  write_each_word<block>(
      format, words, [=](std::size_t size) { return most_fixed + size; },
      [&](block_output<block>& out, padded_slice word) WORDFMT_INLINE {
        out.write(prefix, prefix_size);
        if constexpr (kind == field_kind::as_it_stands) {
          out.write(word);
        } else if constexpr (kind == field_kind::short_cut) {
          out.write_short(word.first(std::min<std::size_t>(word.size(), field.precision)));
        } else {
          write_field(field, word, out);
        }
        out.write(suffix, suffix_size);
      });
}

// Every literal is one block, and every field the word as it stands: a literal and the word
// for each field, then the last literal, with no branch on what a step holds.
template <typename block>
[[gnu::always_inline]] inline void output_writer::write_plain_fields(const prepared_format& format,
                                                                     word_batch words) {
  const padded_slice literals = format.literals();
  const std::span<const prepared_step> steps = format.steps();
  const std::size_t fields = format.field_count();
  const std::size_t last_literal_size = steps.size() > fields ? steps.back().literal_size : 0;
  const padded_slice last_literal =
      literals.part(literals.size() - last_literal_size, last_literal_size);
  write_each_word<block>(
      format, words, [&](std::size_t size) { return literals.size() + fields * size; },
      [&](block_output<block>& out, padded_slice word) WORDFMT_INLINE {
        std::size_t literal_start = 0;
        for (std::size_t field = 0; field < fields; ++field) {
          out.write_short(literals.part(literal_start, steps[field].literal_size));
          literal_start += steps[field].literal_size;
          out.write(word);
        }
        out.write_short(last_literal);
      });
}

template <typename block, std::size_t fields>
[[gnu::always_inline]] inline void output_writer::write_held_plain_fields(
    const prepared_format& format, word_batch words) {
  const padded_slice literals = format.literals();
  const std::span<const prepared_step> steps = format.steps();
  std::array<block, fields + 1> literal;
  std::array<std::size_t, fields + 1> literal_size{};
  std::size_t literal_start = 0;
  for (std::size_t at = 0; at < steps.size(); ++at) {
    literal[at] = block::load(literals.part(literal_start, steps[at].literal_size).data());
    literal_size[at] = steps[at].literal_size;
    literal_start += steps[at].literal_size;
  }
  // Without a literal after the last field, the held block is stored and counted as nothing.
  if (steps.size() == fields) literal[fields] = block::load(literals.part(0, 0).data());
  write_each_word<block>(
      format, words, [&](std::size_t size) { return literals.size() + fields * size; },
      [&](block_output<block>& out, padded_slice word) WORDFMT_INLINE {
  // Unrolled, so that the literals are registers rather than an array.
#pragma GCC unroll 4
        for (std::size_t field = 0; field < fields; ++field) {
          out.write(literal[field], literal_size[field]);
          out.write(word);
        }
        out.write(literal[fields], literal_size[fields]);
      });
}

template <typename block>
[[gnu::always_inline]] inline void output_writer::write_words_with(const prepared_format& format,
                                                                   word_batch words) {
  switch (format.shape()) {
    case format_shape::prefix_word_suffix:
      return write_one_field<block, field_kind::as_it_stands>(format, words);
    case format_shape::prefix_field_suffix:
      // A precision of one block or less, with no width, cuts the word to one block's copy.
      if (format.field().field_width == 0 && format.field().precision <= COPY_BLOCK) {
        return write_one_field<block, field_kind::short_cut>(format, words);
      }
      return write_one_field<block, field_kind::any>(format, words);
    case format_shape::plain_fields:
      // Up to four fields, every literal stays in a register, as in a loop written for the format.
      switch (format.field_count()) {
        case 2:
          return write_held_plain_fields<block, 2>(format, words);
        case 3:
          return write_held_plain_fields<block, 3>(format, words);
        case 4:
          return write_held_plain_fields<block, 4>(format, words);
        default:
          return write_plain_fields<block>(format, words);
      }
    case format_shape::general:
      return write_each_word<block>(
          format, words, [&](std::size_t size) { return format.most_bytes_for(size); },
          [&](block_output<block>& out, padded_slice word)
              WORDFMT_INLINE { format_word(format, word, out); });
  }
}

void output_writer::write_words(const prepared_format& format, word_batch words) {
  if (error_ != 0) return;
  switch (kernels_for(kernels_, written_ + used_)) {
    case kernel_set::portable:
      return write_words_with<portable_block>(format, words);
    case kernel_set::baseline:
      return write_words_with<baseline_block>(format, words);
    case kernel_set::avx2:
      return write_words_with_avx2(format, words);
  }
}

#if WORDFMT_HAS_AVX2_KERNELS
// The loops inlined here are compiled for AVX2, and only run where the processor has it.
[[WORDFMT_AVX2]] void output_writer::write_words_with_avx2(const prepared_format& format,
                                                           word_batch words) {
  write_words_with<avx2_block>(format, words);
}
#else
// kernels_for gives no AVX2 where the build has none; the baseline, should it ever be asked.
void output_writer::write_words_with_avx2(const prepared_format& format, word_batch words) {
  write_words_with<baseline_block>(format, words);
}
#endif

void output_writer::flush_whole_blocks(std::size_t block) {
  const std::size_t target = (written_ + used_) / block * block;
  if (target > written_) drain(std::min(target - written_, used_));
}

void output_writer::drain(std::size_t count) {
  // After the first failure the bytes are dropped: the error is what gets reported.
  if (error_ == 0 && count > 0 && !write_all(descriptor_, buffer_.data(), count)) error_ = errno;
  written_ += count;
  used_ -= count;
  std::memmove(buffer_.data(), buffer_.data() + count, used_);
}

void write_standard_error(std::string_view message) {
  write_all(STDERR_FILENO, message.data(), message.size());
}

bool write_all(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(descriptor, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      // A descriptor handed over non-blocking is full, not broken: wait until it takes more.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(descriptor)) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace wordfmt
