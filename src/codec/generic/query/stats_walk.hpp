// collect_mask_stats (mask_stats.hpp) for one kernel set: the counts and
// boxes of every value from one walk of the body, with one row of pixels.
//
// The walk keeps the row being walked in a buffer, written by the
// decoder's own run fill. Each row is then counted one of two ways, chosen
// from the runs of the row above, which predict the next row's well: as
// counted, or for a row counted whole, as told by the bits they took in the
// body:
//  - from its changed runs: a run of length n at row r adds n * (height - r)
//    to its value, as if it kept its pixels to the last row, and takes back
//    as much from the values it overwrites, found as runs of equal bytes in
//    the buffer before the fill. Rows that repeat the row above cost
//    nothing.
//  - from its pixels, once the row is written: where most pixels change,
//    counting the whole row costs less than a table update per changed run
//    and per run it overwrites; with many values and runs that nearly
//    always follow each other, as the row is written, a run at a time.
//    Rows counted this way add their own pixels only; switching between the
//    two ways settles the difference with the histogram of the row above.
//
// The set's byte scans (value_scan.hpp):
//   std::size_t value_scan::equal_prefix(const std::uint8_t* bytes, std::size_t size,
//                                        std::uint8_t value);
//       how many bytes from the start of bytes[0, size) equal `value`;
//   std::uint64_t value_scan::count_equal(const std::uint8_t* bytes, std::size_t size,
//                                         std::uint8_t value);
//       how many bytes of bytes[0, size) equal `value`.
//   std::uint64_t value_scan::count_same(const std::uint8_t* a, const std::uint8_t* b,
//                                        std::size_t size);
//       how many bytes of a[0, size) equal the byte of b at the same place.
// None reads outside the bytes it is given.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/little_endian.hpp"
#include "codec/format/palette_entries.hpp"
#include "codec/generic/decode/mask_filler.hpp"
#include "codec/generic/decode/run_walker.hpp"
#include "codec/generic/query/box_tables.hpp"
#include "codec/interface/label_stats.hpp"
#include "codec/platform/kernel_namespace.hpp"

#include KORVANE_KERNEL_HEADER(row_boxes.hpp)
#include KORVANE_KERNEL_HEADER(value_scan.hpp)

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace stats_walk {

// The choice between the two ways, in rough processor cycles: a changed run
// counted from the runs costs about kRunCost (two table updates and a scan
// of the bytes it overwrites); a row counted from its pixels costs a table
// update per pixel, or for palettes of at most kSmallPalette values one
// vector compare per value and kCompareLanes pixels, plus kRowFoldCost to
// add its histogram to the totals. Measured on noise of 2 and 256 values.
inline constexpr std::uint64_t kRunCost = 4;
inline constexpr std::size_t kSmallPalette = 8;
inline constexpr std::uint64_t kCompareLanes = 16;
inline constexpr std::uint64_t kRowFoldCost = 64;
// Rows counted whole are filled by SparseSkipsFill while the last row
// sampled, one in kSkipSampleRows, kept fewer than one pixel of the row
// above per kRunsPerKeptPixel changed runs; else by WholeRowFill. A kept
// stretch costs SparseSkipsFill a branch that goes the other way, which
// on noise of 16 values made it slower by a third; on noise of 256 values,
// where nearly every run follows the one before, it saves a tenth.
inline constexpr std::uint64_t kRunsPerKeptPixel = 64;
inline constexpr std::uint64_t kSkipSampleRows = 16;

using Histogram = std::array<std::uint64_t, kPixelValues>;

// Calls `per_run(value, length)` for each run of equal bytes in bytes[0, size).
template <class PerRun>
void for_each_equal_run(const std::uint8_t* bytes, std::size_t size, PerRun&& per_run) {
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t value = bytes[at];
        const std::size_t length =
            1 + value_scan::equal_prefix(bytes + at + 1, size - at - 1, value);
        per_run(value, length);
        at += length;
    }
}

// for_each_equal_run over bytes of a row buffer, which has kSlack bytes of
// room past the row: up to eight bytes, as most runs are, are split at the
// bytes that differ from the next one, found in one word, so that a stretch
// of one value costs no branch on its length. Reads bytes[0, 8) whatever
// the size. Always inlined: it is called once per changed run, and as a
// call it took a quarter of the time of rows of short runs.
template <class PerRun>
[[gnu::always_inline]] inline void for_each_equal_run_in_row(const std::uint8_t* bytes,
                                                             std::size_t size, PerRun&& per_run) {
    static_assert(kSlack >= sizeof(std::uint64_t));
    // Also a size of 0, which wraps around.
    if (size - 1 >= sizeof(std::uint64_t)) {
        for_each_equal_run(bytes, size, per_run);
        return;
    }
    const std::uint64_t word = load_le64(bytes);
    const std::uint64_t next_differs = word ^ (word >> 8);
    // The high bit of byte i, for each i < size - 1 where bytes[i] and
    // bytes[i + 1] differ.
    const std::uint64_t first_bytes = (std::uint64_t{1} << (8 * (size - 1))) - 1;
    std::uint64_t ends =
        (((next_differs & value_scan::kLowSeven) + value_scan::kLowSeven) | next_differs) &
        value_scan::kHighBits & first_bytes;
    std::size_t start = 0;
    while (ends != 0) {
        const auto end = static_cast<std::size_t>(std::countr_zero(ends)) / 8 + 1;
        per_run(bytes[start], end - start);
        start = end;
        ends &= ends - 1;
    }
    per_run(bytes[start], size - start);
}

// Row 0's runs: the fill only.
struct FirstRowFill {
    std::uint8_t* row;
    std::uint64_t runs;

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        fill_run(row + column, value, static_cast<std::size_t>(length));
        ++runs;
    }
    void changed_run(std::uint64_t, std::uint64_t, std::uint64_t, std::uint8_t) const noexcept {}
    void row_done(std::uint64_t) const noexcept {}
};

// Later rows counted from their pixels: the fill only, into a copy of the
// row above, written as the decoder writes in place (mask_filler.hpp): one
// store per run whatever its length, and the bytes past it put back from
// the row above (both rows have kSlack bytes of room past their end).
// Nothing else is kept per run: the walk may hold a visitor in memory,
// where a counter would chain every run to the store of the one before.
struct WholeRowFill {
    std::uint8_t* row;
    const std::uint8_t* above;

    void first_row_run(std::uint64_t, std::uint64_t, std::uint8_t) const noexcept {}
    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) const noexcept {
        const auto size = static_cast<std::size_t>(length);
        const auto end = static_cast<std::size_t>(column) + size;
        fill_run_over(row + column, value, size);
        std::memcpy(row + end, above + end, kSlack);
    }
    void row_done(std::uint64_t) const noexcept {}
};

// Later rows counted from their pixels where runs nearly always follow
// each other: a store per run whatever its length, as in WholeRowFill, but
// the bytes past it put back from the row above only where the next run
// does not start right there, before each stretch the row keeps.
struct SparseSkipsFill {
    std::uint8_t* row;
    const std::uint8_t* above;

    void first_row_run(std::uint64_t, std::uint64_t, std::uint8_t) const noexcept {}
    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) const noexcept {
        fill_run_over(row + column, value, static_cast<std::size_t>(length));
    }
    void unchanged(std::uint64_t, std::uint64_t from, std::uint64_t to) const noexcept {
        // The row started as a copy of the row above, and a run's store
        // reaches less than kSlack bytes past its end.
        if (from != to) std::memcpy(row + from, above + from, kSlack);
    }
    void row_done(std::uint64_t) const noexcept {}
};

// SparseSkipsFill that also counts the row into `totals` as it goes, a
// run at a time and the pixels of each kept stretch, for palettes too
// large to count a row a value at a time: where runs nearly always follow
// each other, there are about as many runs as pixels, and a table update
// per run in the walk costs less than one per pixel after it.
struct SparseSkipsCount {
    std::uint8_t* row;
    const std::uint8_t* above;
    std::uint64_t* totals;

    void first_row_run(std::uint64_t, std::uint64_t, std::uint8_t) const noexcept {}
    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) const noexcept {
        fill_run_over(row + column, value, static_cast<std::size_t>(length));
        totals[value] += length;
    }
    void unchanged(std::uint64_t, std::uint64_t from, std::uint64_t to) const noexcept {
        if (from == to) return;
        std::memcpy(row + from, above + from, kSlack);
        for (std::uint64_t column = from; column < to; ++column) ++totals[above[column]];
    }
    void row_done(std::uint64_t) const noexcept {}
};

// Later rows counted from their runs, for counts alone.
struct CountRuns {
    std::uint8_t* row;
    std::uint64_t* totals;
    std::uint64_t height;
    std::uint64_t runs;

    void first_row_run(std::uint64_t, std::uint64_t, std::uint8_t) const noexcept {}
    void changed_run(std::uint64_t at_row, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        const std::uint64_t rows_left = height - at_row;
        std::uint8_t* const at = row + column;
        const auto size = static_cast<std::size_t>(length);
        for_each_equal_run_in_row(at, size, [&](std::uint8_t old, std::size_t old_length) {
            totals[old] -= old_length * rows_left;
        });
        totals[value] += length * rows_left;
        fill_run(at, value, size);
        ++runs;
    }
    void row_done(std::uint64_t) const noexcept {}
};

template <bool kBoxes>
class StatsCollector {
public:
    StatsCollector(std::span<const std::uint8_t> body, const Header& header)
        : height_(header.mask_height),
          width_(header.mask_width),
          rows_{std::vector<std::uint8_t>(static_cast<std::size_t>(header.mask_width) + kSlack),
                std::vector<std::uint8_t>(static_cast<std::size_t>(header.mask_width) + kSlack)},
          values_(palette_values(body, header)),
          run_bits_(std::max(2u * header.count_bit_width + header.symbol_bit_width, 1u)) {
        const std::uint64_t scan_cost =
            values_.size() <= kSmallPalette
                ? (values_.size() == 0 ? 0 : values_.size() - 1) * width_ / kCompareLanes
                : width_;
        whole_row_cost_ = scan_cost + kRowFoldCost;
        // A row has at most width_ runs, which may never be worth counting whole.
        whole_row_bits_ = width_ * kRunCost > whole_row_cost_
                              ? whole_row_cost_ * run_bits_ / kRunCost
                              : std::numeric_limits<std::uint64_t>::max();
    }

    MaskStats collect(std::span<const std::uint8_t> body, const Header& header) {
        BodyWalk walk(body, header);
        FirstRowFill first{row(), 0};
        walk.first_row(first);
        count_whole_row(0);
        bool whole = true;
        bool want_whole = first.runs * kRunCost > whole_row_cost_;
        for (std::uint64_t at_row = 1; at_row < height_; ++at_row) {
            if (want_whole != whole) {
                want_whole ? start_counting_rows(at_row) : start_counting_runs(at_row);
                whole = want_whole;
            }
            if (whole) {
                const std::size_t start = walk.end_offset();
                if (sparse_skips_ && values_.size() > kSmallPalette) {
                    walk_counted_row(walk, at_row);
                } else if (sparse_skips_) {
                    walk_whole_row<SparseSkipsFill>(walk, at_row);
                } else {
                    walk_whole_row<WholeRowFill>(walk, at_row);
                }
                if (at_row % kSkipSampleRows == 0) {
                    sparse_skips_ = kept_pixels() * kRunsPerKeptPixel * run_bits_ <
                                    std::uint64_t{walk.end_offset() - start} * 8;
                }
                want_whole = worth_counting_whole(walk.end_offset() - start);
            } else {
                want_whole = walk_changed_runs(walk, at_row) * kRunCost > whole_row_cost_;
            }
        }
        MaskStats stats;
        stats.counts = totals_;
        if constexpr (kBoxes) {
            // Rows counted whole set the bottoms of their values themselves.
            if (!whole) end_boxes_at(in_row_, height_);
            for (std::size_t value = 0; value < kPixelValues; ++value) {
                stats.boxes[value] = {boxes_.tops[value], boxes_.lefts[value],
                                      boxes_.bottoms[value], boxes_.rights[value]};
            }
        }
        stats.body_end = walk.end_offset();
        return stats;
    }

    // Changed runs with boxes: BoxedRuns's calls.
    void boxed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                   std::uint8_t value) {
        const std::uint64_t rows_left = height_ - row;
        std::uint8_t* const at = this->row() + column;
        const auto size = static_cast<std::size_t>(length);
        Histogram& in_row = in_row_;
        for_each_equal_run_in_row(at, size, [&](std::uint8_t old, std::size_t old_length) {
            totals_[old] -= old_length * rows_left;
            in_row[old] -= old_length;
            if (in_row[old] == 0) emptied_.push_back(old);
        });
        if (length == 0) return;
        totals_[value] += length * rows_left;
        in_row[value] += length;
        fill_run(at, value, size);
        // A pixel keeps its column in the rows below, so the columns and
        // the first row of a value are all seen where its pixels are written.
        boxes_.tops[value] = std::min(boxes_.tops[value], static_cast<std::uint32_t>(row));
        boxes_.lefts[value] = std::min(boxes_.lefts[value], static_cast<std::uint32_t>(column));
        boxes_.rights[value] =
            std::max(boxes_.rights[value], static_cast<std::uint32_t>(column + length));
    }

    void boxed_row_done(std::uint64_t row) {
        // A value whose count reached 0 in this row and stayed there was
        // last present in the row above.
        for (const std::uint8_t value : emptied_) {
            if (in_row_[value] == 0) boxes_.bottoms[value] = static_cast<std::uint32_t>(row);
        }
        emptied_.clear();
    }

private:
    // Later rows counted from their runs, with boxes.
    struct BoxedRuns {
        StatsCollector* collector;
        std::uint64_t runs;

        void first_row_run(std::uint64_t, std::uint64_t, std::uint8_t) const noexcept {}
        void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                         std::uint8_t value) {
            collector->boxed_run(row, column, length, value);
            ++runs;
        }
        void row_done(std::uint64_t row) const { collector->boxed_row_done(row); }
    };

    // Whether a row like one whose fields took `bytes` of the body is
    // cheaper counted whole: every changed run takes the same bits, so the
    // bits tell the runs, off by less than a word's rounding either way.
    bool worth_counting_whole(std::size_t bytes) const noexcept {
        return std::uint64_t{bytes} * 8 > whole_row_bits_;
    }

    // The row being walked: the last one finished until its first run.
    std::uint8_t* row() noexcept { return rows_[current_].data(); }
    const std::uint8_t* row() const noexcept { return rows_[current_].data(); }

    template <class Fill>
    void walk_whole_row(BodyWalk& walk, std::uint64_t at_row) {
        std::uint8_t* const above = row();
        current_ ^= 1;
        std::memcpy(row(), above, static_cast<std::size_t>(width_));
        Fill fill{row(), above};
        walk.rows(at_row, at_row + 1, fill);
        count_whole_row(at_row);
    }

    void walk_counted_row(BodyWalk& walk, std::uint64_t at_row) {
        std::uint8_t* const above = row();
        current_ ^= 1;
        std::memcpy(row(), above, static_cast<std::size_t>(width_));
        SparseSkipsCount fill{row(), above, totals_.data()};
        walk.rows(at_row, at_row + 1, fill);
        if constexpr (kBoxes) box_whole_row(at_row);
    }

    // Pixels of the last row counted whole that keep the pixel above.
    std::uint64_t kept_pixels() const noexcept {
        return value_scan::count_same(row(), rows_[current_ ^ 1].data(),
                                      static_cast<std::size_t>(width_));
    }

    // Returns the row's changed runs.
    std::uint64_t walk_changed_runs(BodyWalk& walk, std::uint64_t at_row) {
        if constexpr (kBoxes) {
            BoxedRuns boxed{this, 0};
            walk.rows(at_row, at_row + 1, boxed);
            return boxed.runs;
        } else {
            CountRuns counter{row(), totals_.data(), height_, 0};
            walk.rows(at_row, at_row + 1, counter);
            return counter.runs;
        }
    }

    // The histogram of the row in the buffer.
    void histogram(Histogram& counts) const {
        counts.fill(0);
        add_row(counts);
    }

    // Adds the pixels of the row in the buffer to `counts`.
    void add_row(Histogram& counts) const {
        const std::uint8_t* const bytes = row();
        const auto width = static_cast<std::size_t>(width_);
        if (values_.size() <= kSmallPalette) {
            if (values_.empty()) return;
            std::uint64_t counted = 0;
            for (std::size_t i = 0; i + 1 < values_.size(); ++i) {
                const std::uint64_t equal = value_scan::count_equal(bytes, width, values_[i]);
                counts[values_[i]] += equal;
                counted += equal;
            }
            // Every pixel holds a palette value.
            counts[values_.back()] += width_ - counted;
            return;
        }
        std::size_t i = 0;
        for (; i + 8 <= width; i += 8) {
            const std::uint64_t eight = load_le64(bytes + i);
            for (unsigned shift = 0; shift < 64; shift += 8) ++counts[(eight >> shift) & 0xFF];
        }
        for (; i < width; ++i) ++counts[bytes[i]];
    }

    // Before the first of rows counted from their pixels: the totals stop
    // counting the row above for the rows from `row` on.
    void start_counting_rows(std::uint64_t row) {
        histogram(in_row_);
        const std::uint64_t rows_left = height_ - row;
        for (std::size_t value = 0; value < kPixelValues; ++value) {
            totals_[value] -= in_row_[value] * rows_left;
        }
        if constexpr (kBoxes) {
            // Rows counted whole move on the bottoms of the values they hold.
            end_boxes_at(in_row_, row);
            for (std::size_t value = 0; value < kPixelValues; ++value) {
                boxes_.counted[value] = static_cast<std::uint32_t>(totals_[value]);
            }
        }
    }

    // Before the first of rows counted from their runs: the totals count the
    // row above, counted from its pixels, for the rows from `row` on.
    void start_counting_runs(std::uint64_t row) {
        histogram(in_row_);
        const std::uint64_t rows_left = height_ - row;
        for (std::size_t value = 0; value < kPixelValues; ++value) {
            totals_[value] += in_row_[value] * rows_left;
        }
    }

    // The bottoms of the values `row_counts` holds, for a row above `row`.
    void end_boxes_at(const Histogram& row_counts, std::uint64_t row) {
        for (std::size_t value = 0; value < kPixelValues; ++value) {
            if (row_counts[value] > 0) boxes_.bottoms[value] = static_cast<std::uint32_t>(row);
        }
    }

    void count_whole_row(std::uint64_t at_row) {
        add_row(totals_);
        if constexpr (kBoxes) box_whole_row(at_row);
    }

    // Boxes from a row counted from its pixels, whose values are those
    // whose totals it changed: no table is cleared or kept per row.
    void box_whole_row(std::uint64_t at_row) {
        const auto width = static_cast<std::uint32_t>(width_);
        const auto row_index = static_cast<std::uint32_t>(at_row);
        row_boxes::ScanBounds bounds{0, width};
        if (values_.size() <= kSmallPalette) {
            for (const std::uint8_t value : values_) {
                row_boxes::mark_value(totals_[value], value, boxes_, row_index, width, bounds);
            }
        } else {
            bounds = row_boxes::mark_row(totals_.data(), boxes_, row_index, width);
        }
        if (values_.size() <= kSmallPalette) {
            scan_edges<true>(bounds, width);
        } else {
            scan_edges<false>(bounds, width);
        }
    }

    // The left and right edges of the values in the columns `bounds` gives.
    // With kFewValues, an edge is stored only where it moves: most columns
    // repeat a value whose edge the scan already moved, and a store every
    // column would chain the columns through the table (a sixth of the time
    // of boxes on a mask of one value). With many values, columns mostly
    // differ, and a branch on each would be mispredicted where edges move.
    template <bool kFewValues>
    void scan_edges(const row_boxes::ScanBounds& bounds, std::uint32_t width) {
        const std::uint8_t* const bytes = row();
        for (std::uint32_t column = 0; column < bounds.left_end; ++column) {
            std::uint32_t& left = boxes_.lefts[bytes[column]];
            if constexpr (kFewValues) {
                if (column < left) left = column;
            } else {
                left = std::min(left, column);
            }
        }
        for (std::uint32_t column = width; column > bounds.right_start; --column) {
            std::uint32_t& right = boxes_.rights[bytes[column - 1]];
            if constexpr (kFewValues) {
                if (column > right) right = column;
            } else {
                right = std::max(right, column);
            }
        }
    }

    std::uint64_t height_;
    std::uint64_t width_;
    // The row above and the row being walked, in turns for rows counted
    // from their pixels; rows counted from their runs are walked in place.
    std::vector<std::uint8_t> rows_[2];
    unsigned current_ = 0;
    std::vector<std::uint8_t> values_;
    // The body bits of each changed run.
    std::uint64_t run_bits_;
    std::uint64_t whole_row_cost_ = 0;
    // The body bits from which a row's runs cost more than whole_row_cost_.
    std::uint64_t whole_row_bits_ = 0;
    bool sparse_skips_ = false;
    // Per value: its pixels in rows counted from their pixels, plus
    // length * (height - row) for each run written and minus as much for
    // each run overwritten in rows counted from their runs.
    Histogram totals_{};
    // The histogram of the row above, taken at a switch between the two
    // ways; with boxes, rows counted from their runs keep it up to date.
    Histogram in_row_{};
    row_boxes::BoxTables boxes_;
    std::vector<std::uint8_t> emptied_;
};

}  // namespace stats_walk

// collect_mask_stats for a header with pixels that passed validate_header
// and validate_body_capacity.
inline MaskStats gather_mask_stats(std::span<const std::uint8_t> body, const Header& header,
                                   StatsWanted wanted) {
    if (wanted == StatsWanted::counts_and_boxes) {
        return stats_walk::StatsCollector<true>(body, header).collect(body, header);
    }
    return stats_walk::StatsCollector<false>(body, header).collect(body, header);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
