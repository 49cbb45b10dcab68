// The word path built for SSE2, the x86-64 baseline.
#include "kernels/built_sets.hpp"
#if WORDFMT_SSE2_SET
#include "kernels/sse2.hpp"
#include "word_path.hpp"

const wordfmt::word_path wordfmt::sse2_word_path =
    wordfmt::word_path_of<wordfmt::sse2_kernels>::PATH;
#endif
