#pragma once
// A large regular file formatted on several cores. It is cut just after whitespace into pieces,
// and each piece goes through a reader of its own and the same loop as a serial run, into an
// output held in memory. One thread at a time writes the held outputs by write(2), strictly in
// the input's order, through the output's one file offset, as the serial run writes its blocks:
// the one whose piece completes the turn. Whatever happens, the output is therefore a prefix of
// the serial run's, and a file shared with other writers keeps every byte of each. The order's
// rules live in turn_book; where no thread can start, nothing has been read or written, and the
// caller runs serially.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format_word.hpp"
#include "text_convention.hpp"
#include "turn_book.hpp"

#ifndef WORDFMT_PARALLEL
#error "The build says whether the tool may start threads, in WORDFMT_PARALLEL"
#endif

namespace wordfmt {

// Below this much input, starting threads costs more than they save (bench/run measures it).
inline constexpr std::uint64_t PARALLEL_FROM = std::uint64_t{32} << 20;
// The most input a piece is given before its cut, and the least: a format that writes so much
// a word that its pieces would be smaller runs serially, as the turns would cost more than the
// threads save (bench/run measures it). And the most threads that format: with the memory of
// each, they bound the run's.
inline constexpr std::size_t PIECE_SIZE = std::size_t{192} << 10;
inline constexpr std::size_t SMALLEST_PIECE = std::size_t{32} << 10;
inline constexpr std::size_t MOST_WORKERS = 4;

struct parallel_plan {
  std::size_t workers;  // threads that format, besides the caller's, which writes
  std::size_t piece_size = PIECE_SIZE;
};

// How `input` is formatted in parallel, or nothing where the run stays serial: an input that is
// not a regular file, or has fewer than PARALLEL_FROM bytes from its offset, or fewer than two
// of the `cores` to give. `thread_limit`, where it is a positive number (the user's
// WORDFMT_THREADS), caps the threads. Pieces are smaller for a format that writes more a word,
// down to SMALLEST_PIECE.
std::optional<parallel_plan> plan_parallel_run(int input, const prepared_format& format,
                                               std::size_t cores, const char* thread_limit);

// Every word of `input`, from its offset, through the format to `output`, as a serial run
// would write them and ending as it would end; nothing if no thread could start, and then
// nothing was read. The input is read by read_at: on POSIX its offset is left where it was, on
// Windows wherever the last read ended.
std::optional<run_outcome> format_in_pieces(int input, int output, const prepared_format& format,
                                            text_convention convention, const parallel_plan& plan);

}  // namespace wordfmt
