// The row a region decoder tracks, for values of any width: the output's
// first row while the walk is above the region, then each output row in
// turn, which starts as a copy of the one before. Runs are clipped to the
// region's columns, so memory is the region's whatever the mask's width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/interface/mask_region.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// Held in 32-bit fields, all a header's shape needs, so that the walk keeps
// a filler built on it in registers (kWalkedAsCopy).
template <class U>
class RegionRows {
public:
    // `output` holds region_pixel_count(region) values; the region lies
    // within the mask.
    RegionRows(U* output, const MaskRegion& region) noexcept
        : row_(output),
          left_(static_cast<std::uint32_t>(region.left)),
          right_(static_cast<std::uint32_t>(region.right)),
          top_(static_cast<std::uint32_t>(region.top)),
          last_row_(static_cast<std::uint32_t>(region.bottom - 1)) {}

    // Above the region the tracked row stays where it is; within it, the
    // next output row starts as a copy of the finished one.
    void row_done(std::uint64_t row) noexcept {
        if (row < top_ || row >= last_row_) return;
        const std::size_t width = right_ - left_;
        std::memcpy(row_ + width, row_, width * sizeof(U));
        row_ += width;
    }

protected:
    // Hands `fill` the part of the run within the region's columns, as
    // (first value, length), if any. Runs lie within the mask's row, so
    // column + length cannot wrap.
    template <class Fill>
    void fill_clipped(std::uint64_t column, std::uint64_t length, Fill fill) noexcept {
        const std::uint64_t from = std::max<std::uint64_t>(column, left_);
        const std::uint64_t to = std::min<std::uint64_t>(column + length, right_);
        if (from < to) fill(row_ + (from - left_), static_cast<std::size_t>(to - from));
    }

private:
    U* row_;  // the tracked row
    std::uint32_t left_;
    std::uint32_t right_;
    std::uint32_t top_;
    std::uint32_t last_row_;
};

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
