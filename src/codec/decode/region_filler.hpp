// The region decoder: the pixels of one rectangle of a walked body, behind
// decode_region (decoder.hpp).
//
// The walk goes through every row down to the region's last and stops
// there. One row as wide as the region is tracked: the output's first row
// while the walk is above the region, then each output row in turn, which
// starts as a copy of the one before. Every run is clipped to the region's
// columns and writes only what is left of it, so a row above the region
// costs its runs and nothing for its pixels, and memory never exceeds the
// region's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "codec/decode/mask_filler.hpp"
#include "codec/decode/mask_region.hpp"
#include "codec/decode/region_rows.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace {

class RegionFiller : public RegionRows<std::uint8_t> {
public:
    using RegionRows::RegionRows;

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        fill(column, length, value);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        fill(column, length, value);
    }

private:
    void fill(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        fill_clipped(column, length,
                     [value](std::uint8_t* out, std::size_t size) { fill_run(out, value, size); });
    }
};

}  // namespace

// decode_region for a header that passed validate_header and
// validate_body_capacity.
inline void fill_region(std::span<const std::uint8_t> body, const Header& header,
                        const MaskRegion& region, std::span<std::uint8_t> output) {
    validate_region(header, region);
    if (output.size() != region_pixel_count(region)) {
        throw std::invalid_argument("Output size does not match the region's size");
    }
    BodyWalk walk(body, header);
    RegionFiller filler(output.data(), region);
    walk.first_row(filler);
    walk.rows(1, region.bottom, filler);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
