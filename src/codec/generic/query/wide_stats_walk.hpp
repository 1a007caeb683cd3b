// collect_wide_stats (wide_stats.hpp) for one kernel set and one value
// width: the counts and boxes of every palette entry from one walk of the
// body, with one row of palette indices.
//
// Every changed run is counted against the runs of the row it overwrites,
// found as stretches of equal indices by the set's scans
// (kernels/<set>/index_scan.hpp), not pixel by pixel: a run of length n at
// row r adds n * (height - r) to its entry, as if it kept its pixels to the
// last row, and takes back as much from each entry it overwrites. Rows that
// repeat the row above cost nothing. A box's bottom is the last row in
// which a pixel of its entry is overwritten, as rows only grow, or the
// mask's height for the entries the last row holds: no count per row is
// kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/value_order.hpp"
#include "codec/format/value_type.hpp"
#include "codec/generic/decode/wide_walker.hpp"
#include "codec/interface/label_stats.hpp"
#include "codec/platform/kernel_namespace.hpp"

#include KORVANE_KERNEL_HEADER(index_scan.hpp)

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_stats {

template <class U, bool kBoxes>
class EntryStats {
public:
    explicit EntryStats(const Header& header)
        : height_(header.mask_height),
          row_(static_cast<std::size_t>(header.mask_width) + index_scan::kReadsPast) {}

    // Kept: the walk's palette is gone by the time finish() runs.
    void palette(std::span<const U> values) {
        palette_.assign(values.begin(), values.end());
        counts_.assign(values.size(), 0);
        if constexpr (kBoxes) boxes_.assign(values.size(), ValueBox{kUnseen, kUnseen, 0, 0});
    }

    // A run of length 0 holds no pixel: its column is not its entry's.
    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) {
        if (length == 0) return;
        index_scan::fill(row_.data() + column, static_cast<std::size_t>(length), index);
        counts_[index] += length * height_;
        if constexpr (kBoxes) written(index, 0, column, length);
    }

    // A run that writes an entry over itself takes its pixels back and adds
    // them again: writers never store such runs, and the answers stay exact.
    [[gnu::always_inline]] inline void changed_run(std::uint64_t row, std::uint64_t column,
                                                   std::uint64_t length, std::uint32_t index) {
        if (length == 0) return;
        const std::uint64_t rows_left = height_ - row;
        std::uint32_t* const at = row_.data() + column;
        const auto size = static_cast<std::size_t>(length);
        // Most changed runs of label maps are one pixel long, where a label's
        // border moves by one column: as one load and one store, without the
        // scan and the fill, the walk took a tenth less time.
        if (size == 1) {
            const std::uint32_t old = *at;
            counts_[old] -= rows_left;
            if constexpr (kBoxes) boxes_[old].bottom = static_cast<std::uint32_t>(row);
            *at = index;
            counts_[index] += rows_left;
            if constexpr (kBoxes) written(index, row, column, length);
            return;
        }
        std::size_t done = 0;
        do {
            const std::uint32_t old = at[done];
            const std::size_t stretch =
                1 + index_scan::equal_prefix(at + done + 1, size - done - 1, old);
            counts_[old] -= stretch * rows_left;
            if constexpr (kBoxes) boxes_[old].bottom = static_cast<std::uint32_t>(row);
            done += stretch;
        } while (done < size);
        index_scan::fill(at, size, index);
        counts_[index] += length * rows_left;
        if constexpr (kBoxes) written(index, row, column, length);
    }

    void row_done(std::uint64_t) const noexcept {}

    // Once the walk is done: the values present, sorted, with repeated
    // palette values merged.
    WideValueStats finish(ValueType type) {
        if constexpr (kBoxes) end_boxes_in_last_row();
        const U flip = order_flip<U>(type);
        std::vector<std::uint32_t> order;
        for (std::uint32_t k = 0; k < counts_.size(); ++k) {
            if (counts_[k] > 0) order.push_back(k);
        }
        const auto before = [&](std::uint32_t a, std::uint32_t b) {
            return static_cast<U>(palette_[a] ^ flip) < static_cast<U>(palette_[b] ^ flip);
        };
        // Writers store the palette sorted: sorting it again took a tenth of
        // the walk of a mask of a few thousand labels.
        if (!std::is_sorted(order.begin(), order.end(), before)) {
            std::stable_sort(order.begin(), order.end(), before);
        }
        WideValueStats stats;
        stats.values.reserve(order.size() * sizeof(U));
        stats.counts.reserve(order.size());
        if constexpr (kBoxes) stats.boxes.reserve(order.size());
        std::uint32_t last = 0;
        for (const std::uint32_t k : order) {
            const bool repeat = !stats.counts.empty() && palette_[k] == palette_[last];
            last = k;
            if (repeat) {
                stats.counts.back() += counts_[k];
                if constexpr (kBoxes) merge(stats.boxes.back(), boxes_[k]);
                continue;
            }
            append_value(stats.values, palette_[k]);
            stats.counts.push_back(counts_[k]);
            if constexpr (kBoxes) stats.boxes.push_back(boxes_[k]);
        }
        return stats;
    }

private:
    static constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();

    // `length` pixels of entry `index` written at (row, column). A pixel
    // keeps its column in the rows below until overwritten, so an entry's
    // top, left and right are all seen where its pixels are written. A row
    // or column number fits 32 bits: the header holds the shape in 32-bit
    // fields.
    void written(std::uint32_t index, std::uint64_t row, std::uint64_t column,
                 std::uint64_t length) noexcept {
        ValueBox& box = boxes_[index];
        if (box.top == kUnseen) box.top = static_cast<std::uint32_t>(row);
        box.left = std::min(box.left, static_cast<std::uint32_t>(column));
        box.right = std::max(box.right, static_cast<std::uint32_t>(column + length));
    }

    // The entries of the last row reach the bottom of the mask.
    void end_boxes_in_last_row() noexcept {
        const auto bottom = static_cast<std::uint32_t>(height_);
        const std::size_t width = row_.size() - index_scan::kReadsPast;
        for (std::size_t column = 0; column < width; ++column) boxes_[row_[column]].bottom = bottom;
    }

    static void merge(ValueBox& into, const ValueBox& box) noexcept {
        into.top = std::min(into.top, box.top);
        into.left = std::min(into.left, box.left);
        into.bottom = std::max(into.bottom, box.bottom);
        into.right = std::max(into.right, box.right);
    }

    static void append_value(std::vector<std::uint8_t>& bytes, U value) {
        const std::size_t at = bytes.size();
        bytes.resize(at + sizeof value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }

    std::uint64_t height_;
    // The row being walked, with room for the scans' reads past its end.
    std::vector<std::uint32_t> row_;
    std::vector<U> palette_;
    // Per entry: length * (height - row) for each run written, less as
    // much for each run overwritten; exact once every row is walked (the
    // sums in between may wrap, the result never does).
    std::vector<std::uint64_t> counts_;
    // Per entry, with boxes: its box, whose bottom is the last row that
    // overwrote one of its pixels until finish().
    std::vector<ValueBox> boxes_;
};

template <bool kBoxes, class U>
WideValueStats walk_entries(std::span<const std::uint8_t> body, const Header& header,
                            ValueType type) {
    EntryStats<U, kBoxes> entries(header);
    const std::size_t end = wide_walk::walk_wide_runs<U>(body, header, entries);
    WideValueStats stats = entries.finish(type);
    stats.body_end = end;
    return stats;
}

// collect_wide_stats for a header with pixels, of values as wide as U.
template <class U>
WideValueStats gather_wide_stats(std::span<const std::uint8_t> body, const Header& header,
                                 ValueType type, StatsWanted wanted) {
    if (wanted == StatsWanted::counts_and_boxes) return walk_entries<true, U>(body, header, type);
    return walk_entries<false, U>(body, header, type);
}

}  // namespace wide_stats
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
