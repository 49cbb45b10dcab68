#pragma once
// A large regular file formatted on several cores. It is cut just after whitespace into pieces,
// and each piece goes through a reader of its own and the same loop as a serial run, into a
// writer whose bytes wait for the piece's turn. Standard output gets the pieces in the input's
// order: one piece at a time by write, or, where that leaves exactly the same file, each piece
// by pwrite at its own offset as soon as the pieces before it know their size. Where no thread
// can start, nothing has been read or written, and the caller runs serially.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format_word.hpp"
#include "format_words.hpp"
#include "text_convention.hpp"

#ifndef WORDFMT_PARALLEL
#error "The build says whether the tool may start threads, in WORDFMT_PARALLEL"
#endif

namespace wordfmt {

// Below this much input, starting threads costs more than they save (bench/run measures it).
inline constexpr std::uint64_t PARALLEL_FROM = std::uint64_t{32} << 20;
// The most input a piece is given before its cut, and the least: a format that writes so much
// a word that its pieces would be smaller runs serially, as the threads' turns would cost more
// than they save (bench/run measures it). And the most threads of a run, the caller's among
// them: with the memory of each, they bound the run's.
inline constexpr std::size_t PIECE_SIZE = std::size_t{192} << 10;
inline constexpr std::size_t SMALLEST_PIECE = std::size_t{32} << 10;
inline constexpr std::size_t MOST_WORKERS = 4;

enum class placement {
  in_order,    // one piece after another, by write
  at_offsets,  // by pwrite, each piece once the pieces before it know their size
};

struct parallel_plan {
  std::size_t workers;  // threads formatting, the caller's among them
  placement place;
  std::size_t piece_size = PIECE_SIZE;
};

// How `input` is formatted to `output` in parallel, or nothing where the run stays serial: an
// input that is not a regular file, or has fewer than PARALLEL_FROM bytes from its offset, or a
// machine with one core to give. `thread_limit`, where it is a positive number (the user's
// WORDFMT_THREADS), caps the threads. Pieces are smaller for a format that writes more a word,
// down to SMALLEST_PIECE.
std::optional<parallel_plan> plan_parallel_run(int input, int output, const prepared_format& format,
                                               const char* thread_limit);

struct parallel_outcome {
  words_outcome outcome;  // never refused: a refused format runs serially
  int read_error = 0;     // errno, after read_error
  int write_error = 0;    // errno of the first failed write, with write_failed or after the words
};

// Every word of `input`, from its offset, through the format to `output`, as a serial run would
// write them; nothing if no thread could start.
std::optional<parallel_outcome> format_in_pieces(int input, int output,
                                                 const prepared_format& format,
                                                 text_convention convention,
                                                 const parallel_plan& plan);

}  // namespace wordfmt
