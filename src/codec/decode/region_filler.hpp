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
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace {

// Held in 32-bit fields, all a header's shape needs, so that the walk keeps
// the filler in registers (kWalkedAsCopy).
class RegionFiller {
public:
    // `output` holds region_pixel_count(region) bytes; the region lies
    // within the mask.
    RegionFiller(std::uint8_t* output, const MaskRegion& region) noexcept
        : row_(output),
          left_(static_cast<std::uint32_t>(region.left)),
          right_(static_cast<std::uint32_t>(region.right)),
          top_(static_cast<std::uint32_t>(region.top)),
          last_row_(static_cast<std::uint32_t>(region.bottom - 1)) {}

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        fill_clipped(column, length, value);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        fill_clipped(column, length, value);
    }

    // Above the region the tracked row stays where it is; within it, the
    // next output row starts as a copy of the finished one.
    void row_done(std::uint64_t row) noexcept {
        if (row < top_ || row >= last_row_) return;
        const std::size_t width = right_ - left_;
        std::memcpy(row_ + width, row_, width);
        row_ += width;
    }

private:
    // Runs lie within the mask's row, so column + length cannot wrap.
    void fill_clipped(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        const std::uint64_t from = std::max<std::uint64_t>(column, left_);
        const std::uint64_t to = std::min<std::uint64_t>(column + length, right_);
        if (from < to) {
            fill_run(row_ + (from - left_), value, static_cast<std::size_t>(to - from));
        }
    }

    std::uint8_t* row_;  // the tracked row
    std::uint32_t left_;
    std::uint32_t right_;
    std::uint32_t top_;
    std::uint32_t last_row_;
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
