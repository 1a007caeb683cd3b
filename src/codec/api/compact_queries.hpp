// Counts and boxes of a compact body's values, from its rows' runs
// (walk_compact_rows): one row's runs in memory, and a few numbers per
// palette entry.
#pragma once

#include <span>

#include "codec/api/mask_stats.hpp"
#include "codec/api/wide_stats.hpp"
#include "codec/compact/compact_body.hpp"

namespace korvane::container {

// For a body of 8-bit values. body_end is the body's length.
MaskStats compact_mask_stats(std::span<const std::uint8_t> body, const compact::CompactShape& shape,
                             StatsWanted wanted);

// For a body of wider values: the values present, in the palette's order.
WideValueStats compact_wide_stats(std::span<const std::uint8_t> body,
                                  const compact::CompactShape& shape, StatsWanted wanted);

}  // namespace korvane::container
