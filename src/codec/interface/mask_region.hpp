// A rectangle of a mask, the part a region decode writes: rows [top,
// bottom) and columns [left, right), exclusive ends, as bounding boxes give
// them.
#pragma once

#include <cstdint>

#include "codec/format/header.hpp"

namespace korvane {

struct MaskRegion {
    std::uint64_t top;
    std::uint64_t left;
    std::uint64_t bottom;
    std::uint64_t right;
};

// Throws std::invalid_argument for a region with no pixels: empty (an end
// equal to its start) or reversed (an end before its start). Needs no
// header, so callers can refuse such a region before opening anything.
void check_region_bounds(const MaskRegion& region);

// check_region_bounds, then std::invalid_argument unless the region lies
// within `header`'s mask.
void validate_region(const Header& header, const MaskRegion& region);

// For a region that passed check_region_bounds.
inline std::uint64_t region_height(const MaskRegion& region) noexcept {
    return region.bottom - region.top;
}
inline std::uint64_t region_width(const MaskRegion& region) noexcept {
    return region.right - region.left;
}

// Its pixel count, saturating at UINT64_MAX: a region that large lies
// outside every mask anyway.
std::uint64_t region_pixel_count(const MaskRegion& region) noexcept;

}  // namespace korvane
