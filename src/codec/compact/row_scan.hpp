// The encoder's first pass over a block: each row copied once out of the
// caller's pixels (which another thread may be writing), compared with the
// row before it, and split into its edges and run values. Everything after
// works from these copies, so a racing writer can only change which
// pixels are stored, never make the body disagree with itself.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/interface/kernel_set.hpp"

namespace korvane::compact {

template <class U>
struct ScannedBlock {
    std::vector<std::uint8_t> unchanged;  // per row
    std::vector<std::size_t> edge_begin;  // per row, and one past the last
    std::vector<std::uint32_t> edges;
    std::vector<U> values;  // edges + 1 per changed row
};

// The columns c >= 1 where row[c] != row[c - 1], appended to `edges`, and
// the value of each run, appended to `values`; `starts` is room for the
// kernel's run starts.
template <class U>
void split_row(CompactRunStarts* run_starts, std::span<const U> row,
               std::span<std::uint32_t> starts, std::vector<std::uint32_t>& edges,
               std::vector<U>& values) {
    const std::size_t runs =
        run_starts(reinterpret_cast<const std::uint8_t*>(row.data()), row.size(), starts.data());
    edges.insert(edges.end(), starts.begin() + 1,
                 starts.begin() + static_cast<std::ptrdiff_t>(runs));
    const std::size_t at = values.size();
    values.resize(at + runs);
    for (std::size_t run = 0; run < runs; ++run) values[at + run] = row[starts[run]];
}

template <class U>
ScannedBlock<U> scan_block(std::span<const std::uint8_t> pixels, CompactRunStarts* run_starts,
                           std::uint32_t width, std::uint64_t top, std::uint64_t rows) {
    ScannedBlock<U> block;
    block.unchanged.assign(static_cast<std::size_t>(rows), 0);
    block.edge_begin.reserve(static_cast<std::size_t>(rows) + 1);
    std::vector<U> current(width), previous(width);
    std::vector<std::uint32_t> starts(std::size_t{width} + kCompactStartsSlack);
    const std::size_t row_bytes = std::size_t{width} * sizeof(U);
    for (std::uint64_t row = 0; row < rows; ++row) {
        block.edge_begin.push_back(block.edges.size());
        std::memcpy(current.data(), pixels.data() + static_cast<std::size_t>(top + row) * row_bytes,
                    row_bytes);
        if (row > 0 && std::memcmp(current.data(), previous.data(), row_bytes) == 0) {
            block.unchanged[static_cast<std::size_t>(row)] = 1;
            continue;
        }
        split_row<U>(run_starts, current, starts, block.edges, block.values);
        std::swap(current, previous);
    }
    block.edge_begin.push_back(block.edges.size());
    return block;
}

}  // namespace korvane::compact
