// The readers' pixel limit: a container describes repeated rows in about
// one bit each, so a few bytes can claim gigabytes of output. The package's
// readers refuse a header above the limit before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "codec/api/codec.hpp"
#include "codec/format/header.hpp"

namespace korvane {

// Raised as pykorvane.DecompressionBombError, a ValueError. Not an
// invalid_argument, so that the file readers' name prefix does not turn it
// into a plain ValueError.
class PixelLimitExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws PixelLimitExceeded, with the header's figures, when the header
// describes more than `max_pixels` pixels. No limit when nullopt.
void check_pixel_limit(const Header& header, std::optional<std::uint64_t> max_pixels);

// The same for a region read, whose output is the region: its pixels count,
// not the mask's. For a region that passed check_region_bounds.
void check_region_pixel_limit(const MaskRegion& region, std::optional<std::uint64_t> max_pixels);

// The queries' limit: they hold one row, never the mask, so what bounds
// their memory is the row's size, `width` values of `value_size` bytes, not
// the pixel count. Throws PixelLimitExceeded above `max_row_bytes`; no
// limit when nullopt.
void check_row_limit(std::uint64_t width, std::size_t value_size,
                     std::optional<std::uint64_t> max_row_bytes);

}  // namespace korvane
