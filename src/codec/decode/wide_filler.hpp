// The wide decoder's writing half: the runs of a walked body into values of
// the mask, in place (wide_walker.hpp hands the runs over).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_walk {

// Writes rows from the one at `row` on, up to `last_row` (the last of its
// block): the first row from its runs, every later row as a copy of the row
// above with its changed runs written over it. A block's first row, when
// not the mask's, already holds the row above it.
template <class U>
class WideFiller {
public:
    WideFiller(U* row, std::size_t width, std::uint64_t last_row,
               std::span<const U> palette) noexcept
        : row_(row), width_(width), last_row_(last_row), palette_(palette) {}

    void palette(std::span<const U> values) noexcept { palette_ = values; }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) noexcept {
        std::fill_n(row_ + column, length, palette_[index]);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint32_t index) noexcept {
        std::fill_n(row_ + column, length, palette_[index]);
    }

    // Moves on to the next row and starts it as a copy of this one. The
    // walk never calls anything for a row after the block's last one.
    void row_done(std::uint64_t row) noexcept {
        row_ += width_;
        if (row < last_row_) std::memcpy(row_, row_ - width_, width_ * sizeof(U));
    }

private:
    U* row_;
    std::size_t width_;
    std::uint64_t last_row_;
    std::span<const U> palette_;
};

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_walk
