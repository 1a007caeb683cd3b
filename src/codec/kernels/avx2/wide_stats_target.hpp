// Opens the AVX2 set's wide query files (wide_stats_u16.cpp, ...) as
// target.hpp opens the set's others: what they use from outside the set
// included at the baseline first. Include first, before anything else.
#pragma once

#include "codec/kernels/avx2/target.hpp"

#include <limits>

#include "codec/format/value_type.hpp"
#include "codec/query/mask_stats.hpp"
#include "codec/query/wide_stats.hpp"
