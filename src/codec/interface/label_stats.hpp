// What the queries answer about a mask's values: each value's pixel count
// and box, for 8-bit masks and for masks of wider values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

enum class StatsWanted { counts, counts_and_boxes };

// Every value present, its pixel count and its box, from the runs.
struct WideValueStats {
    std::vector<std::uint8_t> values;   // sorted as wide_palette_values, present ones only
    std::vector<std::uint64_t> counts;  // one per value, each above 0
    std::vector<ValueBox> boxes;        // one per value when asked for
    std::size_t body_end = 0;
};

}  // namespace korvane
