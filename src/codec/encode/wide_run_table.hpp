// The wide encoder's one pass over the pixels: every stored run as a 64-bit
// entry and a value, with the totals that fix the three field widths.
//
// Entry layout (E = bit_width of the mask width, so skip and length fit):
//   bits 0 .. E-1       skip (0 in row 0)
//   next E bits         length; 0 marks an entry that carries a row step only
//   the remaining bits  row step: rows advanced since the previous entry,
//                       non-zero only on the first entry of a row
// Rows without stored runs take no entry, so the table costs 8 bytes and a
// value per stored run whatever the height (a step that outgrows its bits,
// possible only for rows of 2^28 pixels and more, takes extra entries).
//
// Each pixel is loaded once per comparison that needs it and the loaded
// value is what the run keeps: another thread writing the mask meanwhile
// changes which runs are found, never their consistency.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/encode/chunked_array.hpp"

namespace korvane::wide {

struct RunTotals {
    std::uint64_t first_row_runs = 0;
    std::uint64_t changed_runs = 0;
    std::uint64_t longest_run = 0;    // unchanged stretches of later rows included
    std::uint64_t most_row_runs = 0;  // likewise
};

template <class U>
inline U load_value(const std::uint8_t* at) noexcept {
    U value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

struct EntryLayout {
    unsigned edge_bits;
    unsigned step_shift;
    std::uint64_t edge_mask;
    std::uint64_t max_step;

    // `step_limit` lowers the largest row step an entry carries; tests use
    // it to reach step-only entries without masks of 2^28 columns.
    EntryLayout(std::size_t width, std::uint64_t step_limit) noexcept
        : edge_bits(static_cast<unsigned>(std::bit_width(width))),
          step_shift(2 * edge_bits),  // at most 62: widths stay below 2^31
          edge_mask((std::uint64_t{1} << edge_bits) - 1),
          max_step(std::min(step_limit, ~std::uint64_t{0} >> step_shift)) {}

    std::uint64_t skip(std::uint64_t e) const noexcept { return e & edge_mask; }
    std::uint64_t length(std::uint64_t e) const noexcept { return (e >> edge_bits) & edge_mask; }
    std::uint64_t step(std::uint64_t e) const noexcept { return e >> step_shift; }
};

template <class U>
class RunTable {
public:
    RunTable(const std::uint8_t* pixels, std::size_t height, std::size_t width,
             std::uint64_t step_limit)
        : layout_(width, step_limit), width_(width) {
        scan_first_row(pixels);
        for (std::size_t r = 1; r < height; ++r) {
            const std::uint8_t* row = pixels + r * width * sizeof(U);
            scan_changed_row(row, row - width * sizeof(U), r);
        }
    }

    const EntryLayout& layout() const noexcept { return layout_; }
    const RunTotals& totals() const noexcept { return totals_; }
    ChunkedArray<std::uint64_t>& entries() noexcept { return entries_; }
    const ChunkedArray<std::uint64_t>& entries() const noexcept { return entries_; }
    // One per entry; step-only entries hold 0.
    ChunkedArray<U>& values() noexcept { return values_; }

private:
    void add(std::uint64_t step, std::uint64_t skip, std::uint64_t length, U value) {
        while (step > layout_.max_step) {
            entries_.push_back(layout_.max_step << layout_.step_shift);
            values_.push_back(U{0});
            step -= layout_.max_step;
        }
        entries_.push_back(skip | (length << layout_.edge_bits) | (step << layout_.step_shift));
        values_.push_back(value);
    }

    void note_row(std::uint64_t runs) noexcept {
        totals_.most_row_runs = std::max(totals_.most_row_runs, runs);
    }
    void note_length(std::uint64_t length) noexcept {
        totals_.longest_run = std::max(totals_.longest_run, length);
    }

    // Pixels compared a block at a time where rows hold still: 32 bytes, two
    // vector compares on any x86-64.
    static constexpr std::size_t kBlockBytes = 32;
    static constexpr std::size_t kBlockValues = kBlockBytes / sizeof(U);

    static U at(const std::uint8_t* row, std::size_t c) noexcept {
        return load_value<U>(row + c * sizeof(U));
    }

    // The first column from `c` on where row and above differ, or the width.
    std::size_t next_change(const std::uint8_t* row, const std::uint8_t* above,
                            std::size_t c) const noexcept {
        while (c + kBlockValues <= width_ &&
               std::memcmp(row + c * sizeof(U), above + c * sizeof(U), kBlockBytes) == 0) {
            c += kBlockValues;
        }
        while (c < width_ && at(row, c) == at(above, c)) ++c;
        return c;
    }

    void scan_first_row(const std::uint8_t* row) {
        std::size_t c = 0;
        while (c < width_) {
            const U value = at(row, c);
            const std::size_t start = c++;
            // A block equal to itself one pixel on holds `value` throughout.
            while (c + kBlockValues <= width_ &&
                   std::memcmp(row + (c - 1) * sizeof(U), row + c * sizeof(U), kBlockBytes) == 0) {
                c += kBlockValues;
            }
            while (c < width_ && at(row, c) == value) ++c;
            add_first_row_run(c - start, value);
        }
        note_row(totals_.first_row_runs);
    }

    void add_first_row_run(std::uint64_t length, U value) {
        add(0, 0, length, value);
        note_length(length);
        ++totals_.first_row_runs;
    }

    // Changed runs: maximal runs of pixels that differ from the pixel above
    // and share one value. Unchanged stretches count as runs for the widths.
    void scan_changed_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t r) {
        std::uint64_t all_runs = 0;
        std::size_t stored_end = 0;  // end of the last changed run
        bool first = true;
        std::size_t c = 0;
        while (true) {
            c = next_change(row, above, c);
            if (c > stored_end) {
                ++all_runs;
                note_length(c - stored_end);
            }
            if (c == width_) break;
            const U value = at(row, c);
            const std::size_t start = c++;
            while (c < width_) {
                const U next = at(row, c);
                if (next != value || next == at(above, c)) break;
                ++c;
            }
            const std::uint64_t step = first ? r - last_row_ : 0;
            if (first) last_row_ = r;
            first = false;
            add(step, start - stored_end, c - start, value);
            note_length(c - start);
            ++totals_.changed_runs;
            ++all_runs;
            stored_end = c;
        }
        note_row(all_runs);
    }

    EntryLayout layout_;
    std::size_t width_;
    ChunkedArray<std::uint64_t> entries_;
    ChunkedArray<U> values_;
    RunTotals totals_;
    std::size_t last_row_ = 0;  // the last row with entries
};

}  // namespace korvane::wide
