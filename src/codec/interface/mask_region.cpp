/*
 * Refuses regions that hold no pixels or reach outside the mask, quoting the four edges in the
 * error, and counts a region's pixels.
 */
#include "codec/interface/mask_region.hpp"

#include <stdexcept>
#include <string>

#include "codec/format/checked_math.hpp"

namespace korvane {

namespace {

std::string region_text(const MaskRegion& region) {
    return "Region (" + std::to_string(region.top) + ", " + std::to_string(region.left) + ", " +
           std::to_string(region.bottom) + ", " + std::to_string(region.right) + ")";
}

}  // namespace

void check_region_bounds(const MaskRegion& region) {
    // Tested before emptiness, so rows 5 to 2 with equal columns are reported as reversed, not
    // empty.
    if (region.bottom < region.top || region.right < region.left) {
        throw std::invalid_argument(region_text(region) +
                                    " is reversed: it needs top < bottom and left < right.");
    }
    if (region.bottom == region.top || region.right == region.left) {
        throw std::invalid_argument(region_text(region) + " is empty.");
    }
}

void validate_region(const Header& header, const MaskRegion& region) {
    check_region_bounds(region);
    // Comparing the ends is enough: the check above left each start below its end.
    if (region.bottom > header.mask_height || region.right > header.mask_width) {
        throw std::invalid_argument(region_text(region) + " reaches outside the mask of shape (" +
                                    std::to_string(header.mask_height) + ", " +
                                    std::to_string(header.mask_width) + ").");
    }
}

std::uint64_t region_pixel_count(const MaskRegion& region) noexcept {
    const std::uint64_t height = region_height(region);
    const std::uint64_t width = region_width(region);
    // The edges are 64-bit and may not have met a header yet: 2^32 rows of 2^32 columns would wrap
    // to 0 in a plain product.
    return saturating_mul(height, width);
}

}  // namespace korvane
