// Opens the AVX2 set's wide files (generated from generic/wide_instance.cpp.in:
// the encoders, query walks and decoders of each value width) as target.hpp
// opens the set's others: what they use from outside the set included at the
// baseline first. Include first, before anything else.
#pragma once

#include "codec/kernels/avx2/target.hpp"

#include <limits>
#include <optional>

#include "codec/format/checked_math.hpp"
#include "codec/format/limits.hpp"
#include "codec/format/palette_entries.hpp"
#include "codec/format/value_order.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/label_stats.hpp"
#include "codec/interface/mask_shape.hpp"
#include "codec/storage/chunked_array.hpp"
#include "codec/storage/value_index.hpp"
