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

namespace korvane::compact {

template <class U>
struct ScannedBlock {
    std::vector<std::uint8_t> unchanged;  // per row
    std::vector<std::size_t> edge_begin;  // per row, and one past the last
    std::vector<std::uint32_t> edges;
    std::vector<U> values;  // edges + 1 per changed row
};

// Whether the 32 bytes at `at` equal the 32 bytes one pixel before.
template <class U>
bool same_as_shifted(const U* at) noexcept {
    std::uint64_t differ = 0;
    for (std::size_t word = 0; word < 4; ++word) {
        std::uint64_t here, before;
        std::memcpy(&here, reinterpret_cast<const std::uint8_t*>(at) + 8 * word, 8);
        std::memcpy(&before, reinterpret_cast<const std::uint8_t*>(at - 1) + 8 * word, 8);
        differ |= here ^ before;
    }
    return differ == 0;
}

// The pixels of a chunk that differ from the pixel before, as a bit mask:
// the compares go to a byte each, which compilers turn into vector
// compares, then eight bytes at a time into eight bits by one multiply
// (byte k, 0 or 1, lands on bit 56 + k). A branch per pixel mispredicted
// at every edge; a shift into the mask per pixel kept the loop scalar.
template <class U, std::size_t kChunk>
std::uint32_t changed_mask(const U* at) noexcept {
    static_assert(kChunk <= 32);
    constexpr std::size_t kWords = (kChunk + 7) / 8;
    const U* const before = at - 1;
    std::array<std::uint8_t, 8 * kWords> changed{};
    for (std::size_t lane = 0; lane < kChunk; ++lane) {
        changed[lane] = static_cast<std::uint8_t>(at[lane] != before[lane]);
    }
    std::uint32_t mask = 0;
    for (std::size_t word = 0; word < kWords; ++word) {
        std::uint64_t bytes;
        std::memcpy(&bytes, changed.data() + 8 * word, 8);
        mask |= static_cast<std::uint32_t>((bytes * 0x0102040810204080u) >> 56) << (8 * word);
    }
    return mask;
}

// The start of every run of `row` (width >= 1), then `width`, into
// `starts`, which has room for width + 1 entries: run i covers
// [starts[i], starts[i + 1]). Returns the number of runs. Stretches of 32
// bytes equal to themselves shifted by a pixel are skipped with four word
// compares: most of a mask's pixels lie inside runs. The others yield
// their edges from a bit mask.
template <class U>
std::size_t row_run_starts(const U* row, std::size_t width, std::uint32_t* starts) noexcept {
    constexpr std::size_t kChunk = 32 / sizeof(U);
    std::uint32_t* out = starts;
    *out++ = 0;
    std::size_t column = 1;
    while (column + kChunk <= width) {
        if (!same_as_shifted(row + column)) {
            for (std::uint32_t mask = changed_mask<U, kChunk>(row + column); mask != 0;
                 mask &= mask - 1) {
                *out++ = static_cast<std::uint32_t>(column) +
                         static_cast<std::uint32_t>(std::countr_zero(mask));
            }
        }
        column += kChunk;
    }
    for (; column < width; ++column) {
        if (row[column] != row[column - 1]) *out++ = static_cast<std::uint32_t>(column);
    }
    *out = static_cast<std::uint32_t>(width);
    return static_cast<std::size_t>(out - starts);
}

// The columns c >= 1 where row[c] != row[c - 1], appended to `edges`, and
// the value of each run, appended to `values`; `starts` is room for
// row_run_starts.
template <class U>
void split_row(std::span<const U> row, std::span<std::uint32_t> starts,
               std::vector<std::uint32_t>& edges, std::vector<U>& values) {
    const std::size_t runs = row_run_starts(row.data(), row.size(), starts.data());
    edges.insert(edges.end(), starts.begin() + 1,
                 starts.begin() + static_cast<std::ptrdiff_t>(runs));
    const std::size_t at = values.size();
    values.resize(at + runs);
    for (std::size_t run = 0; run < runs; ++run) values[at + run] = row[starts[run]];
}

template <class U>
ScannedBlock<U> scan_block(std::span<const std::uint8_t> pixels, std::uint32_t width,
                           std::uint64_t top, std::uint64_t rows) {
    ScannedBlock<U> block;
    block.unchanged.assign(static_cast<std::size_t>(rows), 0);
    block.edge_begin.reserve(static_cast<std::size_t>(rows) + 1);
    std::vector<U> current(width), previous(width);
    std::vector<std::uint32_t> starts(std::size_t{width} + 1);
    const std::size_t row_bytes = std::size_t{width} * sizeof(U);
    for (std::uint64_t row = 0; row < rows; ++row) {
        block.edge_begin.push_back(block.edges.size());
        std::memcpy(current.data(), pixels.data() + static_cast<std::size_t>(top + row) * row_bytes,
                    row_bytes);
        if (row > 0 && std::memcmp(current.data(), previous.data(), row_bytes) == 0) {
            block.unchanged[static_cast<std::size_t>(row)] = 1;
            continue;
        }
        split_row<U>(current, starts, block.edges, block.values);
        std::swap(current, previous);
    }
    block.edge_begin.push_back(block.edges.size());
    return block;
}

}  // namespace korvane::compact
