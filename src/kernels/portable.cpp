// The word path in plain C++: every build has it, and the other sets must agree with it.
#include "kernels/portable.hpp"

#include "kernels/built_sets.hpp"
#include "word_path.hpp"

const wordfmt::word_path wordfmt::portable_word_path =
    wordfmt::word_path_of<wordfmt::portable_kernels>::PATH;
