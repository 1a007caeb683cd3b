// Run boundaries of the line model (rle_line.cpp), one column at a time.
//
// A boundary is a column c (1 <= c < width) where a new run starts:
//   plain rows: row[c] != row[c - 1]
//   diff rows:  symbol(c) != symbol(c - 1), where symbol(c) is row[c] when
//               it differs from above[c] and the unchanged marker otherwise.
//
// Each function calls on_boundary(c) for every boundary, in ascending
// order. It reads row[0, width) and above[0, width) and nothing else, and
// writes nothing. The encoder's fast path finds its runs with the kernels
// of run_edges.hpp instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::row_scan {

template <typename OnBoundary>
void plain_boundaries(const std::uint8_t* row, std::size_t width, OnBoundary&& on_boundary) {
    for (std::size_t c = 1; c < width; ++c) {
        if (row[c] != row[c - 1]) on_boundary(c);
    }
}

template <typename OnBoundary>
void diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                     OnBoundary&& on_boundary) {
    for (std::size_t c = 1; c < width; ++c) {
        const bool changed = row[c] != above[c];
        const bool changed_before = row[c - 1] != above[c - 1];
        if (changed != changed_before || (changed && row[c] != row[c - 1])) on_boundary(c);
    }
}

}  // namespace korvane::row_scan
