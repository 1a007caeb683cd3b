// The AVX2 set's wide decoder, for 16-, 32- and 64-bit values
// (decode/wide_decode_kernels.hpp).
#include "codec/kernels/avx2/target.hpp"

KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES)
#include "codec/decode/wide_decode_walk.hpp"
KORVANE_TARGET_END
