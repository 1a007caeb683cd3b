// The boxes of the 256 values while a query walk gathers them, one table
// per edge so that a kernel set can take eight values at a time
// (kernels/<set>/row_boxes.hpp), and the update of one value for a row
// counted whole: the scalar set's, and every set's for palettes of a few
// values. Compiled once per set, in its namespace (kernel_namespace.hpp),
// so that no AVX2 copy of the tables' code can reach a scalar caller.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "codec/interface/label_stats.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace row_boxes {

// A top or left edge before any pixel of its value was seen.
inline constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();

using Edges = std::array<std::uint32_t, kPixelValues>;

// Every edge kNoEdge, made by the compiler: no library code runs for it in
// a set's instruction level.
inline constexpr Edges kNoEdges = [] {
    Edges edges{};
    for (std::uint32_t& edge : edges) edge = kNoEdge;
    return edges;
}();

struct BoxTables {
    // As in ValueBox. A bottom is final once its value left the rows, or
    // at the end of the walk.
    Edges tops = kNoEdges;
    Edges lefts = kNoEdges;
    Edges bottoms{};
    Edges rights{};
    // The low halves of the totals as the last row counted whole left them:
    // a row adds 1 to 2^32 - 1 pixels to each of its values, which always
    // changes the low half.
    Edges counted{};
};

// How far in from either end a row's columns must be scanned to find every
// value further left or right than its box reaches so far: columns
// [0, left_end) and [right_start, width).
struct ScanBounds {
    std::uint32_t left_end;
    std::uint32_t right_start;
};

// Marks row `row` in the box of `value` if its total changed since the last
// row counted whole, and widens `bounds` to the columns its edges need.
inline void mark_value(std::uint64_t total, std::size_t value, BoxTables& boxes, std::uint32_t row,
                       std::uint32_t width, ScanBounds& bounds) noexcept {
    const auto low = static_cast<std::uint32_t>(total);
    if (low == boxes.counted[value]) return;
    boxes.counted[value] = low;
    boxes.tops[value] = std::min(boxes.tops[value], row);
    boxes.bottoms[value] = row + 1;
    bounds.left_end = std::max(bounds.left_end, std::min(boxes.lefts[value], width));
    bounds.right_start = std::min(bounds.right_start, boxes.rights[value]);
}

}  // namespace row_boxes
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
