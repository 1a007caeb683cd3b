// The rows of a mask split into blocks, each encoded on a thread of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/interface/mask_shape.hpp"

namespace korvane {

// Below this many pixels a block costs more than it saves: a block sets up
// its own run table and row scratch, and its thread is woken twice (tables,
// then packing). On a 15-core AMD EPYC shared with other work, masks of
// 4.2 Mpixels in two blocks of 2^21 encoded in 1.1 to 1.3 times one
// thread's time (calm blobs and uint16 cell labels, medians of 7 and 9
// interleaved runs); from 8.4 Mpixels on, two blocks gained for every mask
// of bench/threads.py.
inline constexpr std::uint64_t kMinBlockPixels = std::uint64_t{1} << 22;

// Rows [begin, end) of a mask.
struct RowRange {
    std::size_t begin;
    std::size_t end;

    std::size_t size() const noexcept { return end - begin; }
};

// How the rows may be split: into at most `threads` blocks of at least
// `min_pixels` pixels each. Tests lower min_pixels to split small masks
// as the encoder splits large ones.
struct BlockSplit {
    unsigned threads = 1;
    std::uint64_t min_pixels = kMinBlockPixels;
};

// How many blocks a mask is split into: at most one per thread and per
// row, none smaller than the split's minimum. More blocks than threads
// measured slower: each block sets up a run table of its own.
inline std::size_t row_block_count(const MaskShape& mask, BlockSplit split) noexcept {
    const std::uint64_t pixels = std::uint64_t{mask.height} * mask.width;  // fits: validated
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        {split.threads, mask.height, pixels / std::max<std::uint64_t>(split.min_pixels, 1)}));
}

// Block `k` of `blocks` (>= 1): the rows split as evenly as they go.
inline RowRange row_block(const MaskShape& mask, std::size_t blocks, std::size_t k) noexcept {
    // height < 2^32 and blocks <= height: the products fit 64 bits.
    const auto edge = [&](std::size_t i) {
        return static_cast<std::size_t>(std::uint64_t{mask.height} * i / blocks);
    };
    return {edge(k), edge(k + 1)};
}

}  // namespace korvane
