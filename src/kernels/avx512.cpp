// The word path built with -mavx512f -mavx512bw -mavx512vl -mavx512vbmi2 -mbmi -mbmi2 -mpopcnt;
// the table runs it only where the processor said it has them and the system saves the
// registers they use.
#include "kernels/built_sets.hpp"
#if WORDFMT_AVX512_SET
#include "kernels/avx512.hpp"
#include "word_path.hpp"

const wordfmt::word_path wordfmt::avx512_word_path =
    wordfmt::word_path_of<wordfmt::avx512_kernels>::PATH;
#endif
