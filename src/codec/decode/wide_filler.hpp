// The wide decoder's writing half: the runs of a walked body into values of
// the mask, in place, or into one rectangle of it (wide_walker.hpp hands
// the runs over).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec/decode/mask_region.hpp"
#include "codec/decode/region_rows.hpp"
#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

// `value` in every U-sized lane of a word.
template <class U>
[[gnu::always_inline]] inline std::uint64_t lanes(U value) noexcept {
    return static_cast<std::uint64_t>(value) * (~std::uint64_t{0} / static_cast<U>(~U{0}));
}

// Writes `length` copies of `value` at `out`. Runs of busy masks are a few
// values long, where the library's fill loops value by value (about half
// the walk's instructions on noisy masks): up to 32 bytes are written with
// at most four 8-byte stores of the value repeated, which may overlap since
// every store starts a whole number of values into the run.
template <class U>
[[gnu::always_inline]] inline void fill_values(U* out, U value, std::size_t length) noexcept {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const std::size_t bytes = length * sizeof(U);
    if (bytes < kWord) {
        for (std::size_t i = 0; i < length; ++i) out[i] = value;
        return;
    }
    if (bytes > 4 * kWord) {
        std::fill_n(out, length, value);
        return;
    }
    const std::uint64_t pattern = lanes(value);
    auto* const bytes_out = reinterpret_cast<std::uint8_t*>(out);
    auto store = [&](std::size_t at) { std::memcpy(bytes_out + at, &pattern, kWord); };
    store(0);
    store(bytes - kWord);
    if (bytes > 2 * kWord) {
        store(kWord);
        store(bytes - 2 * kWord);
    }
}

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
    WideFiller(U* row, std::size_t width, std::uint64_t last_row,
               std::span<const U> palette) noexcept
        : row_(row), width_(width), last_row_(last_row), palette_(palette) {}

    void palette(std::span<const U> values) noexcept { palette_ = values; }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) noexcept {
        fill_values(row_ + column, palette_[index], static_cast<std::size_t>(length));
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint32_t index) noexcept {
        U* const at = row_ + column;
        const auto size = static_cast<std::size_t>(length);
        if constexpr (kRoomy) {
            if (size <= kShortRun) [[likely]] {
                U pattern[kShortRun];
                std::fill_n(pattern, kShortRun, palette_[index]);
                std::memcpy(at, pattern, kShortBytes);
                std::memcpy(at + size, at + size - width_, kShortBytes);
                return;
            }
        }
        fill_values(at, palette_[index], size);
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
    std::span<const U> palette_;
};

// Writes the rectangle `region` of the rows walked, as region_filler.hpp
// does for 8-bit masks: one row as wide as the region is tracked, the
// output's first row while the walk is above the region, then each output
// row in turn, which starts as a copy of the one before. Every run is
// clipped to the region's columns, so memory is the region's whatever the
// mask's width. Held in 32-bit fields, all a header's shape needs.
template <class U>
class WideRegionFiller : public RegionRows<U> {
public:
    using RegionRows<U>::RegionRows;

    void palette(std::span<const U> values) noexcept { palette_ = values; }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) noexcept {
        fill(column, length, index);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint32_t index) noexcept {
        fill(column, length, index);
    }

private:
    void fill(std::uint64_t column, std::uint64_t length, std::uint32_t index) noexcept {
        this->fill_clipped(column, length, [this, index](U* out, std::size_t size) {
            fill_values(out, palette_[index], size);
        });
    }

    std::span<const U> palette_;
};

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
