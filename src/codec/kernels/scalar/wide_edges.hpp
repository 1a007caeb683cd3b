// The scalar set's row comparisons for wide values (generic/encode/wide_edges.hpp):
// equal stretches skipped 32 bytes at a time, flags one column at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {
inline namespace scalar {
namespace wide_edges {

template <class U>
inline std::size_t first_change(const std::uint8_t* row, const std::uint8_t* above,
                                std::size_t column, std::size_t width) noexcept {
    constexpr std::size_t kBytes = 32;
    constexpr std::size_t kValues = kBytes / sizeof(U);
    while (column + kValues <= width &&
           std::memcmp(row + column * sizeof(U), above + column * sizeof(U), kBytes) == 0) {
        column += kValues;
    }
    while (column < width && value_at<U>(row, column) == value_at<U>(above, column)) ++column;
    return column;
}

template <class U>
inline BlockFlags block_flags(const std::uint8_t* row, const std::uint8_t* above) noexcept {
    return partial_block_flags<U>(row, above, 0, kWideBlock);
}

}  // namespace wide_edges
}  // namespace scalar
}  // namespace korvane
