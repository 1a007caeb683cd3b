// The scalar set's scans and fills of a row of palette indices, for the
// wide query walk (generic/query/wide_stats_walk.hpp), one index at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace korvane {
inline namespace scalar {
namespace index_scan {

// Indices past `size` that the scans may read: none.
inline constexpr std::size_t kReadsPast = 0;

// How many of indices[0, size) from the start equal `index`.
inline std::size_t equal_prefix(const std::uint32_t* indices, std::size_t size,
                                std::uint32_t index) noexcept {
    std::size_t i = 0;
    while (i < size && indices[i] == index) ++i;
    return i;
}

// Sets indices[0, size) to `index`, and nothing else.
inline void fill(std::uint32_t* indices, std::size_t size, std::uint32_t index) noexcept {
    std::fill_n(indices, size, index);
}

}  // namespace index_scan
}  // namespace scalar
}  // namespace korvane
