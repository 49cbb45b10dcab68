// The word path built for NEON, the aarch64 baseline.
#include "kernels/built_sets.hpp"
#if WORDFMT_NEON_SET
#include "kernels/neon.hpp"
#include "word_path.hpp"

const wordfmt::word_path wordfmt::neon_word_path =
    wordfmt::word_path_of<wordfmt::neon_kernels>::PATH;
#endif
