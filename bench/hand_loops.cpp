// hand_loops: the bar for wordfmt's speed. Each loop does one fixed job of wordfmt as fast as it
// can be written by hand: lf only, words shorter than 64 KiB, minimal checks. It works in
// batches: 64 KiB reads, the edges of every word of 4 KiB at a time into an array, then the
// output straight from that array with fixed vector moves (32 bytes, or 64 with AVX-512).
//
// Usage: hand_loops prefix|left40|four|prec3 sse2|avx2|avx512 FILE
//        hand_loops --variants   (prints the variants this CPU runs)
//
// This file is compiled three times: for the x86-64 baseline (SSE2), with main; with
// HAND_LOOPS_AVX2 and -mavx2 -mbmi -mpopcnt; and with HAND_LOOPS_AVX512 and AVX-512 F, BW, VL
// and VBMI2 with BMI2. main calls the last two only where the CPU and the system have them.

#if defined(HAND_LOOPS_AVX512) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
// GCC 12's AVX-512 intrinsics start from a vector set to itself, "undefined" on purpose, which
// its own -Wmaybe-uninitialized takes for a read of an unset value once they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cpuid.h>
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace hand_loops {

enum class job { prefix, left40, four, prec3 };

void run_sse2(job chosen, int descriptor);
void run_avx2(job chosen, int descriptor);
void run_avx512(job chosen, int descriptor);

}  // namespace hand_loops

// Every unit defines the same names: each keeps its own, built for its own instruction set.
namespace {

constexpr std::size_t BLOCK = std::size_t{64} << 10;
constexpr std::size_t CHUNK = std::size_t{4} << 10;
constexpr std::size_t WINDOW = 64;
// Vector loads read, and stores write, fewer than this many bytes past the bytes they are for.
constexpr std::size_t SLACK = 64;

#if defined(HAND_LOOPS_AVX512)

// As the AVX2 table, in each of the four 16-byte lanes vpshufb looks up within; the compare
// writes the mask register straight away.
inline std::uint64_t whitespace_mask(const char* window) {
  const __m128i lane =
      _mm_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1);
  const __m512i table = _mm512_broadcast_i32x4(lane);
  const __m512i bytes = _mm512_loadu_si512(window);
  return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, bytes), bytes);
}

inline void copy64(char* to, const char* from) {
  _mm512_storeu_si512(to, _mm512_loadu_si512(from));
}

// The first `count` bits, for count up to 64.
inline __mmask64 first_bits(std::size_t count) {
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
}

// Stores the places of the bits of `edges`, plus `base`, all at once: vpcompressb packs the
// byte places of the set bits, and each 16 of them widen to one store. 16 places are stored
// whatever their number, as most windows have fewer; only windows of short words branch.
inline std::uint32_t* append_edges(std::uint32_t* to, std::uint32_t base, std::uint64_t edges) {
  const __m512i places = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i packed = _mm512_maskz_compress_epi8(edges, places);
  const __m512i bases = _mm512_set1_epi32(static_cast<int>(base));
  const auto count = static_cast<std::uint32_t>(_mm_popcnt_u64(edges));
  _mm512_storeu_si512(
      to, _mm512_add_epi32(bases, _mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed))));
  if (count > 16) {
    _mm512_storeu_si512(
        to + 16,
        _mm512_add_epi32(bases, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 1))));
    if (count > 32) {
      _mm512_storeu_si512(
          to + 32,
          _mm512_add_epi32(bases, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 2))));
      if (count > 48) {
        _mm512_storeu_si512(
            to + 48,
            _mm512_add_epi32(bases, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 3))));
      }
    }
  }
  return to + count;
}

// Copies 64 bytes at a time, the first 64 whatever the length; garbage past the word, less
// than SLACK bytes, goes under what the job writes next or past the output's end.
inline char* copy_word(char* to, const char* word, std::size_t length) {
  copy64(to, word);
  for (std::size_t done = 64; done < length; done += 64) copy64(to + done, word + done);
  return to + length;
}

// A word under 64 bytes and the bytes after it come from one masked load over a register of
// `after`, and go out as one store.
inline char* word_then(char* to, const char* word, std::size_t length, char after) {
  if (length < 64) {
    _mm512_storeu_si512(to,
                        _mm512_mask_loadu_epi8(_mm512_set1_epi8(after), first_bits(length), word));
    return to + length + 1;
  }
  to = copy_word(to, word, length);
  *to = after;
  return to + 1;
}

// The word padded with blanks to `width`, at most 64; past it, garbage.
inline char* padded_word(char* to, const char* word, std::size_t length, std::size_t width) {
  if (length < 64) {
    _mm512_storeu_si512(to,
                        _mm512_mask_loadu_epi8(_mm512_set1_epi8(' '), first_bits(length), word));
    return to + (length > width ? length : width);
  }
  return copy_word(to, word, length);
}

// Up to 15 places are stored past the last edge.
constexpr std::size_t EDGE_SLACK = 16;

#else
#if defined(HAND_LOOPS_AVX2)

// The six whitespace bytes differ in their low four bits: a byte equals the table entry under
// its low four bits only if it is whitespace, and bytes from 0x80 up look up 0.
inline std::uint64_t whitespace_mask(const char* window) {
  const __m256i table =
      _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1,
                       ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
  const auto low_bits = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low)));
  const auto high_bits = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high)));
  return (std::uint64_t{high_bits} << 32) | low_bits;
}

inline void copy32(char* to, const char* from) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

inline void blank32(char* to) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_set1_epi8(' '));
}

// tzcnt gives 64 for no bit at all, which only lands in unused places of the edge array.
inline std::uint32_t lowest_bit(std::uint64_t bits) {
  return static_cast<std::uint32_t>(_tzcnt_u64(bits));
}

inline std::uint32_t bit_count(std::uint64_t bits) {
  return static_cast<std::uint32_t>(_mm_popcnt_u64(bits));
}

#else

inline std::uint64_t whitespace_mask(const char* window) {
  const __m128i blank = _mm_set1_epi8(' ');
  // Adding 128 - 9 takes tab..CR, and nothing else, to the five lowest signed byte values.
  const __m128i shift = _mm_set1_epi8(128 - '\t');
  const __m128i control_limit = _mm_set1_epi8(-128 + ('\r' - '\t' + 1));
  std::uint64_t mask = 0;
  for (unsigned lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + lane * 16));
    const __m128i blanks = _mm_cmpeq_epi8(bytes, blank);
    const __m128i controls = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), control_limit);
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(blanks, controls)));
    mask |= std::uint64_t{bits} << (lane * 16);
  }
  return mask;
}

inline void copy32(char* to, const char* from) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), second);
}

inline void blank32(char* to) {
  const __m128i blanks = _mm_set1_epi8(' ');
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), blanks);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), blanks);
}

// The baseline has bsf but not tzcnt: the top bit stands in for no bit at all.
inline std::uint32_t lowest_bit(std::uint64_t bits) {
  return static_cast<std::uint32_t>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)));
}

// The baseline has no popcnt, and __builtin_popcountll would be a library call.
inline std::uint32_t bit_count(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<std::uint32_t>((bits * 0x0101010101010101) >> 56);
}

#endif

// Copies 32 bytes at a time, the first 64 whatever the length: path-like words fit in them,
// and only longer words meet the loop's branch. The garbage written past the word, less than
// SLACK bytes, goes under what the job writes next or past the output's end.
inline char* copy_word(char* to, const char* word, std::size_t length) {
  copy32(to, word);
  copy32(to + 32, word + 32);
  for (std::size_t done = 64; done < length; done += 32) copy32(to + done, word + done);
  return to + length;
}

inline char* word_then(char* to, const char* word, std::size_t length, char after) {
  to = copy_word(to, word, length);
  *to = after;
  return to + 1;
}

// The word padded with blanks to `width`, at most 64; past it, garbage.
inline char* padded_word(char* to, const char* word, std::size_t length, std::size_t width) {
  char* const word_end = copy_word(to, word, length);
  // 64 blanks cover any padding, without a branch on the length.
  blank32(word_end);
  blank32(word_end + 32);
  return to + (length > width ? length : width);
}

// Up to seven places are stored past the last edge.
constexpr std::size_t EDGE_SLACK = 8;

// Stores the places of the bits of `edges`, plus `base`, eight at a time whatever their number:
// a branch on each edge would be mispredicted. A window without edges, as inside long words,
// stores nothing. Returns the end of the places stored.
inline std::uint32_t* append_edges(std::uint32_t* to, std::uint32_t base, std::uint64_t edges) {
  std::uint32_t* const end = to + bit_count(edges);
  for (; to < end; to += 8) {
    for (int place = 0; place < 8; ++place) {
      to[place] = base + lowest_bit(edges);
      edges &= edges - 1;
    }
  }
  return end;
}

#endif

// Each job: the most bytes it writes for a word, garbage included, and the writing.

struct prefix_job {  // -+!s & \n
  static constexpr std::size_t most_bytes(std::size_t length) { return length + 2 * SLACK; }
  static char* put(char* to, const char* word, std::size_t length) {
    std::memcpy(to, "-+", 2);
    to = copy_word(to + 2, word, length);
    std::memcpy(to, " & \n", 4);
    return to + 4;
  }
};

struct left40_job {  // !-40s|
  static constexpr std::size_t most_bytes(std::size_t length) { return length + 2 * SLACK; }
  static char* put(char* to, const char* word, std::size_t length) {
    to = padded_word(to, word, length, 40);
    *to = '|';
    return to + 1;
  }
};

struct four_job {  // !s !s !s !s\n
  static constexpr std::size_t most_bytes(std::size_t length) { return 4 * length + 2 * SLACK; }
  static char* put(char* to, const char* word, std::size_t length) {
    for (int copy = 0; copy < 3; ++copy) to = word_then(to, word, length, ' ');
    return word_then(to, word, length, '\n');
  }
};

struct prec3_job {  // !.3s\n
  static constexpr std::size_t most_bytes(std::size_t) { return SLACK; }
  static char* put(char* to, const char* word, std::size_t length) {
    // One 4-byte move serves any word: the line feed goes over the bytes past the third.
    std::memcpy(to, word, 4);
    const std::size_t kept = length < 3 ? length : 3;
    to[kept] = '\n';
    return to + kept + 1;
  }
};

// A carried word of up to BLOCK - 1 bytes goes just before the block read after it, so the
// block is scanned in aligned windows.
alignas(64) char input[2 * BLOCK + SLACK];
// After a full block, room for the most any job writes for a word under 64 KiB.
alignas(64) char output[BLOCK + four_job::most_bytes(BLOCK)];

// Output goes out a block at a time: one check a word, against the most the job may write.
inline bool lacks_room(const char* output_end, std::size_t needed) {
  return static_cast<std::size_t>(output_end - output) + needed > BLOCK;
}

[[noreturn]] void fail(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

[[gnu::noinline]] char* flush(char* output_end) {
  for (const char* at = output; at < output_end;) {
    const ssize_t written = write(STDOUT_FILENO, at, static_cast<std::size_t>(output_end - at));
    if (written < 0) fail("hand_loops: cannot write\n");
    at += written;
  }
  return output;
}

// Fills the block unless the file ends first, so no word outlasts two blocks.
std::size_t read_block(int descriptor, char* block) {
  std::size_t filled = 0;
  while (filled < BLOCK) {
    const ssize_t count = read(descriptor, block + filled, BLOCK - filled);
    if (count < 0) fail("hand_loops: cannot read\n");
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

// Appends the edges of data[start, end), where `end` ends a chunk.
inline std::uint32_t* find_edges(const char* data, std::size_t start, std::size_t end,
                                 std::uint64_t& whitespace_before, std::uint32_t* edges_end) {
  for (std::size_t window = start; window < end; window += WINDOW) {
    const std::uint64_t whitespace = whitespace_mask(data + window);
    std::uint64_t edge_bits = whitespace ^ ((whitespace << 1) | whitespace_before);
    whitespace_before = whitespace >> 63;
    // Bytes past the data are stale, and a word going on at its end has no end edge yet.
    if (end - window < WINDOW) edge_bits &= ~std::uint64_t{0} >> (WINDOW - (end - window));
    edges_end = append_edges(edges_end, static_cast<std::uint32_t>(window), edge_bits);
  }
  return edges_end;
}

// Writes the words between pairs of edges, each after one check of room.
template <typename Job>
char* write_words(const char* data, const std::uint32_t* edges, std::size_t word_count, char* to) {
  for (std::size_t word = 0; word < word_count; ++word) {
    const std::uint32_t word_start = edges[2 * word];
    const std::size_t word_length = edges[2 * word + 1] - word_start;
    if (lacks_room(to, Job::most_bytes(word_length))) to = flush(to);
    to = Job::put(to, data + word_start, word_length);
  }
  return to;
}

// Writes every word of data[0, length) that ends before `length`, where the first `carried`
// bytes are the start of a word already scanned; returns where the word that may go on past
// `length` starts, or `length` if there is none.
template <typename Job>
std::size_t format_words(const char* data, std::size_t carried, std::size_t length,
                         char*& output_end) {
  // A chunk's edges, a carried word start and the places written past them.
  std::uint32_t edges[1 + CHUNK + EDGE_SLACK];
  edges[0] = 0;
  std::uint32_t* edges_end = edges + (carried > 0 ? 1 : 0);
  // Scanning starts in whitespace, or in the carried word, which starts the data.
  std::uint64_t whitespace_before = carried > 0 ? 0 : 1;
  for (std::size_t chunk = carried; chunk < length; chunk += CHUNK) {
    const std::size_t chunk_end = chunk + CHUNK < length ? chunk + CHUNK : length;
    edges_end = find_edges(data, chunk, chunk_end, whitespace_before, edges_end);
    // Edges alternate, from a word start.
    const std::size_t word_count = static_cast<std::size_t>(edges_end - edges) / 2;
    output_end = write_words<Job>(data, edges, word_count, output_end);
    const bool word_goes_on = edges_end != edges + 2 * word_count;
    if (word_goes_on) edges[0] = edges[2 * word_count];
    edges_end = edges + (word_goes_on ? 1 : 0);
  }
  return edges_end != edges ? edges[0] : length;
}

template <typename Job>
void run_job(int descriptor) {
  char* const block = input + BLOCK;
  char* output_end = output;
  std::size_t carried = 0;
  for (;;) {
    const std::size_t count = read_block(descriptor, block);
    if (count == 0) break;
    const char* const data = block - carried;
    const std::size_t length = carried + count;
    const std::size_t last_word_start = format_words<Job>(data, carried, length, output_end);
    carried = length - last_word_start;
    if (carried >= BLOCK) fail("hand_loops: a word of 64 KiB or more\n");
    std::memmove(block - carried, data + last_word_start, carried);
  }
  if (carried > 0) {
    if (lacks_room(output_end, Job::most_bytes(carried))) output_end = flush(output_end);
    output_end = Job::put(output_end, block - carried, carried);
  }
  flush(output_end);
}

void run(hand_loops::job chosen, int descriptor) {
  switch (chosen) {
    case hand_loops::job::prefix:
      return run_job<prefix_job>(descriptor);
    case hand_loops::job::left40:
      return run_job<left40_job>(descriptor);
    case hand_loops::job::four:
      return run_job<four_job>(descriptor);
    case hand_loops::job::prec3:
      return run_job<prec3_job>(descriptor);
  }
}

}  // namespace

#if defined(HAND_LOOPS_AVX512)

void hand_loops::run_avx512(job chosen, int descriptor) {
  run(chosen, descriptor);
}

#elif defined(HAND_LOOPS_AVX2)

void hand_loops::run_avx2(job chosen, int descriptor) {
  run(chosen, descriptor);
}

#else

void hand_loops::run_sse2(job chosen, int descriptor) {
  run(chosen, descriptor);
}

namespace {

constexpr std::string_view USAGE =
    "Usage: hand_loops prefix|left40|four|prec3 sse2|avx2|avx512 FILE\n"
    "       hand_loops --variants\n"
    "Writes what wordfmt writes for FILE with the format of the job:\n"
    "  prefix '-+!s & \\n'   left40 '!-40s|'   four '!s !s !s !s\\n'   prec3 '!.3s\\n'\n";

[[noreturn]] void fail_usage() {
  std::fputs(USAGE.data(), stderr);
  std::exit(2);
}

bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}

// The compiler's own check reads the CPU's features but not whether the system saves the
// registers: cpuid's OSXSAVE and XCR0 say so, SSE and AVX state in bits 1-2, AVX-512's in 5-7.
bool has_avx512() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool popcnt = (ecx & bit_POPCNT) != 0;
  if (!osxsave || !popcnt) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned STATE = 0x6 | 0xe0;
  if ((xcr0 & STATE) != STATE) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned NEEDED_EBX = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI | bit_BMI2;
  return (ebx & NEEDED_EBX) == NEEDED_EBX && (ecx & bit_AVX512VBMI2) != 0;
}

hand_loops::job job_named(std::string_view name) {
  if (name == "prefix") return hand_loops::job::prefix;
  if (name == "left40") return hand_loops::job::left40;
  if (name == "four") return hand_loops::job::four;
  if (name == "prec3") return hand_loops::job::prec3;
  fail_usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--variants") {
    std::puts(has_avx512() ? (has_avx2() ? "sse2 avx2 avx512" : "sse2 avx512")
                           : (has_avx2() ? "sse2 avx2" : "sse2"));
    return 0;
  }
  if (argc != 4) fail_usage();
  const hand_loops::job chosen = job_named(argv[1]);
  const std::string_view variant = argv[2];
  if (variant != "sse2" && variant != "avx2" && variant != "avx512") fail_usage();
  if (variant == "avx2" && !has_avx2()) {
    std::fputs("hand_loops: this CPU lacks AVX2, BMI1 or POPCNT\n", stderr);
    return 3;
  }
  if (variant == "avx512" && !has_avx512()) {
    std::fputs("hand_loops: this CPU or system lacks AVX-512 F, BW, VL or VBMI2, or BMI2\n",
               stderr);
    return 3;
  }
  const int descriptor = open(argv[3], O_RDONLY);
  if (descriptor < 0) fail("hand_loops: cannot open the file\n");
  if (variant == "avx512") {
    hand_loops::run_avx512(chosen, descriptor);
  } else if (variant == "avx2") {
    hand_loops::run_avx2(chosen, descriptor);
  } else {
    hand_loops::run_sse2(chosen, descriptor);
  }
  return 0;
}

#endif
