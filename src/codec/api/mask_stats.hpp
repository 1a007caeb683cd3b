// Answers about a mask taken from its container's runs, without the mask:
// which values it holds, how many pixels of each, and where each lies.
//
// Only changed runs alter a row, so a walk costs time in proportion to the
// runs and the changed pixels, except in rows where most pixels change,
// which are counted whole; memory for two rows. Each kernel set walks with
// its own primitives (generic/query/stats_walk.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/palette_entries.hpp"
#include "codec/interface/label_stats.hpp"

namespace korvane {

// Walks `body` (checked as the decoder checks it) and gathers the counts of
// every value, and their boxes when `wanted` says so. `header` must have passed validate_header and
// validate_body_capacity. Allocates two rows of mask_width bytes and nothing
// else that grows with the mask. Throws std::invalid_argument
// ("Data is corrupt: ...") for a body that does not fit the header.
MaskStats collect_mask_stats(std::span<const std::uint8_t> body, const Header& header,
                             StatsWanted wanted);

}  // namespace korvane
