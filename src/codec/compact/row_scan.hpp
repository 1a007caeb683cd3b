// The encoder's first pass over a block: each row copied once out of the
// caller's pixels (which another thread may be writing), compared with the
// row before it, and split into its edges and run values. Everything after
// works from these copies, so a racing writer can only change which
// pixels are stored, never make the body disagree with itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace korvane::compact {

template <class U>
struct ScannedBlock {
    std::vector<std::uint8_t> unchanged;  // per row
    std::vector<std::size_t> edge_begin;  // per row, and one past the last
    std::vector<std::uint32_t> edges;
    std::vector<U> values;  // edges + 1 per changed row
};

// The columns c >= 1 where row[c] != row[c - 1], appended to `edges`, and
// the value of each run, appended to `values`.
template <class U>
void split_row(std::span<const U> row, std::vector<std::uint32_t>& edges, std::vector<U>& values) {
    values.push_back(row[0]);
    for (std::size_t column = 1; column < row.size(); ++column) {
        if (row[column] != row[column - 1]) {
            edges.push_back(static_cast<std::uint32_t>(column));
            values.push_back(row[column]);
        }
    }
}

template <class U>
ScannedBlock<U> scan_block(std::span<const std::uint8_t> pixels, std::uint32_t width,
                           std::uint64_t top, std::uint64_t rows) {
    ScannedBlock<U> block;
    block.unchanged.assign(static_cast<std::size_t>(rows), 0);
    block.edge_begin.reserve(static_cast<std::size_t>(rows) + 1);
    std::vector<U> current(width), previous(width);
    const std::size_t row_bytes = std::size_t{width} * sizeof(U);
    for (std::uint64_t row = 0; row < rows; ++row) {
        block.edge_begin.push_back(block.edges.size());
        std::memcpy(current.data(), pixels.data() + static_cast<std::size_t>(top + row) * row_bytes,
                    row_bytes);
        if (row > 0 && std::memcmp(current.data(), previous.data(), row_bytes) == 0) {
            block.unchanged[static_cast<std::size_t>(row)] = 1;
            continue;
        }
        split_row<U>(current, block.edges, block.values);
        std::swap(current, previous);
    }
    block.edge_begin.push_back(block.edges.size());
    return block;
}

}  // namespace korvane::compact
