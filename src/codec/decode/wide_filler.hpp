// The wide decoder's writing half: the runs of a walked body into values of
// the mask, in place (the walk of run_walker.hpp hands the runs' values
// over; region_filler.hpp writes rectangles for every width).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec/decode/run_fill.hpp"
#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

// Changed runs of label maps are mostly a few values long, their lengths
// varying from run to run, which fill_values' branches mispredict (16-bit
// superpixels decoded slower than 64-bit ones). A roomy filler writes a run
// of up to kShortRun values as kShortBytes of its value whatever its
// length, and puts the kShortBytes after it back from the row above at
// once, as the 8-bit filler does (mask_filler.hpp): the row started as a
// copy of that row, and the runs come left to right. Both writes may reach
// kShortBytes into the next row, which its copy then overwrites, and the
// put-back reads from the row above: a roomy filler takes neither a block's
// first row (the row above belongs to the block above) nor its last (the
// next belongs to the block below), nor rows narrower than kShortBytes.
//
// Measured on 16-, 32- and 64-bit superpixels (bench/wide.py
// --against-8-bit), with the run kept within its row: 12.5, 10.1 and 7.7
// GP/s with 16 bytes, against 9.1, 8.2 and 6.6 with 32 and 8.0, 6.6 and 5.6
// with 64, where more bytes put back cost more than the runs they save.
inline constexpr std::size_t kShortBytes = 16;

// Whether rows of `width` values of U may take a roomy filler.
template <class U>
constexpr bool roomy_rows(std::size_t width) noexcept {
    return width >= kShortBytes / sizeof(U);
}

// Writes rows from the one at `row` on, up to `last_row` (the last of its
// block): the first row from its runs, every later row as a copy of the row
// above with its changed runs written over it. A block's first row, when
// not the mask's, already holds the row above it. Roomy or exact as said
// above.
template <class U, bool kRoomy>
class WideFiller {
public:
    WideFiller(U* row, std::size_t width, std::uint64_t last_row) noexcept
        : row_(row), width_(width), last_row_(last_row) {}

    void first_row_run(std::uint64_t column, std::uint64_t length, U value) noexcept {
        fill_values(row_ + column, value, static_cast<std::size_t>(length));
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length, U value) noexcept {
        U* const at = row_ + column;
        const auto size = static_cast<std::size_t>(length);
        if constexpr (kRoomy) {
            if (size <= kShortRun) [[likely]] {
                U pattern[kShortRun];
                std::fill_n(pattern, kShortRun, value);
                std::memcpy(at, pattern, kShortBytes);
                std::memcpy(at + size, at + size - width_, kShortBytes);
                return;
            }
        }
        fill_values(at, value, size);
    }

    // Moves on to the next row and starts it as a copy of this one. The
    // walk never calls anything for a row after the block's last one.
    void row_done(std::uint64_t row) noexcept {
        row_ += width_;
        if (row < last_row_) std::memcpy(row_, row_ - width_, width_ * sizeof(U));
    }

private:
    static constexpr std::size_t kShortRun = kShortBytes / sizeof(U);

    U* row_;
    std::size_t width_;
    std::uint64_t last_row_;
};

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
