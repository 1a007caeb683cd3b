// The scalar set's row comparisons for wide values (generic/encode/wide_edges.hpp):
// blocks compared eight bytes at a time, flags one column at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {
inline namespace scalar {
namespace wide_edges {

// Eight bytes at a time, the differences ORed, so that a run of blocks
// compares without a branch.
template <class U>
inline bool block_differs(const std::uint8_t* row, const std::uint8_t* above) noexcept {
    constexpr std::size_t kBytes = kWideBlock * sizeof(U);
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < kBytes; i += sizeof differ) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, row + i, sizeof a);
        std::memcpy(&b, above + i, sizeof b);
        differ |= a ^ b;
    }
    return differ != 0;
}

template <class U>
inline BlockFlags block_flags(const std::uint8_t* row, const std::uint8_t* above) noexcept {
    return partial_block_flags<U>(row, above, 0, kWideBlock);
}

}  // namespace wide_edges
}  // namespace scalar
}  // namespace korvane
