// Answers about a mask taken from its container's runs, without the mask:
// which values it holds, how many pixels of each, and where each lies.
//
// Only changed runs alter a row, so a walk costs time in proportion to the
// runs and the changed pixels, except in rows where most pixels change,
// which are counted whole; memory for two rows. Each kernel set walks with
// its own primitives (generic/query/stats_walk.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/limits.hpp"

namespace korvane {

// The tightest box holding every pixel of one value: rows [top, bottom),
// columns [left, right).
struct ValueBox {
    std::uint32_t top;
    std::uint32_t left;
    std::uint32_t bottom;
    std::uint32_t right;
};

struct MaskStats {
    // Pixels of each value; the sum is height * width.
    std::array<std::uint64_t, kPixelValues> counts{};
    // The box of each value whose count is not 0, when asked for; other
    // entries are unused.
    std::array<ValueBox, kPixelValues> boxes{};
    // End of the fields in the body, as walk_runs reports it.
    std::size_t body_end = 0;
};

// The palette stored at the start of `body`, sorted and without repeats.
// Reads only the palette's bytes; `header` must have passed
// validate_body_capacity for this body, which guarantees they exist.
// The encoder stores exactly the mask's values; other writers may list
// values that no pixel holds.
std::vector<std::uint8_t> palette_values(std::span<const std::uint8_t> body, const Header& header);

enum class StatsWanted { counts, counts_and_boxes };

// Walks `body` (checked as the decoder checks it) and gathers the counts of
// every value, and their boxes when `wanted` says so. `header` must have passed validate_header and
// validate_body_capacity. Allocates two rows of mask_width bytes and nothing
// else that grows with the mask. Throws std::invalid_argument
// ("Data is corrupt: ...") for a body that does not fit the header.
MaskStats collect_mask_stats(std::span<const std::uint8_t> body, const Header& header,
                             StatsWanted wanted);

}  // namespace korvane
