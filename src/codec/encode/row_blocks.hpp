// The rows of a mask split into blocks, each encoded on a thread of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/encode/encoder.hpp"

namespace korvane {

// Below this many pixels a block costs more than it saves: starting and
// joining its thread, and the block's own run table and row scratch, take
// about as long as the encoder needs for that many pixels of a plain mask.
inline constexpr std::uint64_t kMinBlockPixels = std::uint64_t{1} << 18;

// Rows [begin, end) of a mask.
struct RowRange {
    std::size_t begin;
    std::size_t end;

    std::size_t size() const noexcept { return end - begin; }
};

// How many blocks a mask is split into for `threads` threads: at most one
// per thread and per row, none smaller than kMinBlockPixels pixels.
inline std::size_t row_block_count(const MaskShape& mask, unsigned threads) noexcept {
    const std::uint64_t pixels = std::uint64_t{mask.height} * mask.width;  // fits: validated
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({threads, mask.height, pixels / kMinBlockPixels}));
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
