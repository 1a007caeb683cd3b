// Opens the AVX2 set's wide encoder files (wide_u16.cpp, ...) as target.hpp
// opens the set's others: what they use from outside the set included at
// the baseline first. Include first, before anything else.
#pragma once

#include "codec/kernels/avx2/target.hpp"

#include <optional>

#include "codec/encode/chunked_array.hpp"
#include "codec/encode/value_index.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/format/value_type.hpp"
