// The word path built with -mavx2 -mbmi -mpopcnt; the table runs it only where the processor
// said it has them.
#include "kernels/built_sets.hpp"
#if WORDFMT_AVX2_SET
#include "kernels/avx2.hpp"
#include "word_path.hpp"

const wordfmt::word_path wordfmt::avx2_word_path =
    wordfmt::word_path_of<wordfmt::avx2_kernels>::PATH;
#endif
