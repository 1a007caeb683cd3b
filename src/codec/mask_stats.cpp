#include "codec/mask_stats.hpp"

#include <algorithm>
#include <limits>

#include "codec/run_walker.hpp"
#include "codec/word_reader.hpp"

namespace korvane {

namespace {

// A value's box before any pixel of it was seen.
constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Keeps the row being walked and, per value, its pixel count in that row.
// Totals are settled lazily: a value's total grows by its row count times
// the rows it kept that count, added only when the count changes, so rows
// that repeat the row above cost nothing and no row costs a pass over all
// 256 values.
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
        const auto start = static_cast<std::size_t>(column);
        for (const std::uint8_t old : std::span(row_).subspan(start, length)) remove(old, row);
        write_run(row, column, length, value);
    }

    void row_done(std::uint64_t row) {
        for (const std::uint8_t value : touched_) {
            // A value gone from this row was last present in the row above.
            if (count_at_row_start_[value] > 0 && row_count_[value] == 0) {
                stats_.boxes[value].bottom = static_cast<std::uint32_t>(row);
            }
            is_touched_[value] = false;
        }
        touched_.clear();
    }

    MaskStats finish(std::size_t body_end) {
        for (std::size_t value = 0; value < kPixelValues; ++value) {
            settle(value, height_);
            stats_.counts[value] = total_[value];
            if (row_count_[value] > 0) stats_.boxes[value].bottom = static_cast<std::uint32_t>(height_);
        }
        stats_.body_end = body_end;
        return stats_;
    }

private:
    void write_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                   std::uint8_t value) {
        if (length == 0) return;
        const auto start = static_cast<std::size_t>(column);
        std::fill_n(row_.begin() + static_cast<std::ptrdiff_t>(start), length, value);
        touch(value, row);
        row_count_[value] += length;
        // A pixel keeps its column in the rows below, so the columns and the
        // first row of a value are all seen where its pixels are written.
        ValueBox& box = stats_.boxes[value];
        if (box.top == kNoRow) box.top = static_cast<std::uint32_t>(row);
        box.left = std::min(box.left, static_cast<std::uint32_t>(column));
        box.right = std::max(box.right, static_cast<std::uint32_t>(column + length));
    }

    void remove(std::uint8_t value, std::uint64_t row) {
        touch(value, row);
        --row_count_[value];
    }

    // Called before a value's row count changes in `row`.
    void touch(std::uint8_t value, std::uint64_t row) {
        settle(value, row);
        if (!is_touched_[value]) {
            is_touched_[value] = true;
            touched_.push_back(value);
            count_at_row_start_[value] = row_count_[value];
        }
    }

    // Adds the rows before `row` that held the value's current row count.
    void settle(std::size_t value, std::uint64_t row) {
        total_[value] += row_count_[value] * (row - settled_up_to_[value]);
        settled_up_to_[value] = row;
    }

    std::uint64_t height_;
    std::vector<std::uint8_t> row_;
    std::array<std::uint64_t, kPixelValues> row_count_{};
    std::array<std::uint64_t, kPixelValues> total_{};
    std::array<std::uint64_t, kPixelValues> settled_up_to_{};
    std::array<std::uint64_t, kPixelValues> count_at_row_start_{};
    std::array<bool, kPixelValues> is_touched_{};
    std::vector<std::uint8_t> touched_;
    MaskStats stats_;
};

}  // namespace

std::vector<std::uint8_t> palette_values(std::span<const std::uint8_t> body, const Header& header) {
    if (pixel_count(header) == 0) return {};
    WordReader reader(body);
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

MaskStats collect_mask_stats(std::span<const std::uint8_t> body, const Header& header) {
    if (pixel_count(header) == 0) return {};
    StatsVisitor visitor(header.mask_height, header.mask_width);
    const std::size_t end = walk_runs(body, header, visitor);
    return visitor.finish(end);
}

}  // namespace korvane
