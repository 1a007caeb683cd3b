// The scalar set's wide decoder, for 16-, 32- and 64-bit values
// (decode/wide_decode_kernels.hpp).
#include "codec/decode/wide_decode_walk.hpp"
