#include "codec/query/mask_stats.hpp"

#include <algorithm>
#include <limits>

#include "codec/decode/run_walker.hpp"
#include "codec/format/word_reader.hpp"

namespace korvane {

namespace {

// A value's box before any pixel of it was seen.
constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Keeps the row being walked and, per value, its total over the mask as if
// every pixel written so far kept its value down to the last row. A pixel
// written in row r adds height - r; overwriting it in row s takes back
// height - s, which leaves the s - r rows it held. So a changed pixel costs
// one subtraction, and rows that repeat the row above cost nothing.
//
// With kBoxes, it also keeps each value's pixel count in the current row,
// to see in which row a value disappears (the bottom of its box).
template <bool kBoxes>
class StatsVisitor {
public:
    StatsVisitor(std::uint64_t height, std::uint64_t width) : height_(height), row_(width) {
        for (ValueBox& box : stats_.boxes) box = {kNoRow, kNoRow, 0, 0};
    }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) {
        write_run(0, column, length, value);
    }

    void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) {
        const std::uint64_t rows_left = height_ - row;
        for (const std::uint8_t old :
             std::span(row_).subspan(static_cast<std::size_t>(column), length)) {
            stats_.counts[old] -= rows_left;
            if constexpr (kBoxes) {
                if (--row_count_[old] == 0) emptied_.push_back(old);
            }
        }
        write_run(row, column, length, value);
    }

    void row_done(std::uint64_t row) {
        if constexpr (kBoxes) {
            // A value whose count reached 0 in this row and stayed there was
            // last present in the row above.
            for (const std::uint8_t value : emptied_) {
                if (row_count_[value] == 0)
                    stats_.boxes[value].bottom = static_cast<std::uint32_t>(row);
            }
            emptied_.clear();
        }
    }

    MaskStats finish(std::size_t body_end) {
        if constexpr (kBoxes) {
            for (std::size_t value = 0; value < kPixelValues; ++value) {
                if (row_count_[value] > 0) {
                    stats_.boxes[value].bottom = static_cast<std::uint32_t>(height_);
                }
            }
        }
        stats_.body_end = body_end;
        return stats_;
    }

private:
    void write_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                   std::uint8_t value) {
        if (length == 0) return;
        std::fill_n(row_.begin() + static_cast<std::ptrdiff_t>(column), length, value);
        stats_.counts[value] += length * (height_ - row);
        if constexpr (kBoxes) {
            row_count_[value] += length;
            // A pixel keeps its column in the rows below, so the columns and
            // the first row of a value are all seen where its pixels are written.
            ValueBox& box = stats_.boxes[value];
            if (box.top == kNoRow) box.top = static_cast<std::uint32_t>(row);
            box.left = std::min(box.left, static_cast<std::uint32_t>(column));
            box.right = std::max(box.right, static_cast<std::uint32_t>(column + length));
        }
    }

    std::uint64_t height_;
    std::vector<std::uint8_t> row_;
    std::array<std::uint64_t, kPixelValues> row_count_{};
    std::vector<std::uint8_t> emptied_;
    MaskStats stats_;
};

}  // namespace

std::vector<std::uint8_t> palette_values(std::span<const std::uint8_t> body, const Header& header) {
    if (pixel_count(header) == 0) return {};
    WordReader reader(body);
    // Marking by value drops repeats and lets the scan below emit ascending order: entries 7, 3, 7
    // give 3, 7.
    std::array<bool, kPixelValues> present{};
    for (std::uint32_t i = 0; i < header.unique_symbols_count; ++i) {
        present[reader.read(kPaletteEntryBits)] = true;
    }
    std::vector<std::uint8_t> values;
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        if (present[value]) values.push_back(static_cast<std::uint8_t>(value));
    }
    return values;
}

namespace {

template <bool kBoxes>
MaskStats walk_for_stats(std::span<const std::uint8_t> body, const Header& header) {
    StatsVisitor<kBoxes> visitor(header.mask_height, header.mask_width);
    const std::size_t end = walk_runs(body, header, visitor);
    return visitor.finish(end);
}

}  // namespace

MaskStats collect_mask_stats(std::span<const std::uint8_t> body, const Header& header,
                             StatsWanted wanted) {
    if (pixel_count(header) == 0) return {};
    return wanted == StatsWanted::counts_and_boxes ? walk_for_stats<true>(body, header)
                                                   : walk_for_stats<false>(body, header);
}

}  // namespace korvane
