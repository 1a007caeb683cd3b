// The scalar set's box update of the query walk for a row counted whole
// (generic/query/stats_walk.hpp), one value at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/generic/query/box_tables.hpp"

namespace korvane {
inline namespace scalar {
namespace row_boxes {

// Marks row `row` in the boxes of every value whose total changed since
// the last row counted whole, and returns how far the row's columns must
// be scanned for their left and right edges (`width`: the row's).
inline ScanBounds mark_row(const std::uint64_t* totals, BoxTables& boxes, std::uint32_t row,
                           std::uint32_t width) noexcept {
    ScanBounds bounds{0, width};
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        mark_value(totals[value], value, boxes, row, width, bounds);
    }
    return bounds;
}

}  // namespace row_boxes
}  // namespace scalar
}  // namespace korvane
