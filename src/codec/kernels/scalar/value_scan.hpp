// The scalar set's byte scans of the query walk (generic/query/stats_walk.hpp):
// eight bytes at a time in a general register.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/generic/query/word_scan.hpp"

namespace korvane {
inline namespace scalar {
namespace value_scan {

inline std::size_t equal_prefix(const std::uint8_t* bytes, std::size_t size,
                                std::uint8_t value) noexcept {
    return equal_prefix_by_words(bytes, size, value);
}

inline std::uint64_t count_equal(const std::uint8_t* bytes, std::size_t size,
                                 std::uint8_t value) noexcept {
    return count_equal_by_words(bytes, size, value);
}

inline std::uint64_t count_same(const std::uint8_t* a, const std::uint8_t* b,
                                std::size_t size) noexcept {
    return count_same_by_words(a, b, size);
}

}  // namespace value_scan
}  // namespace scalar
}  // namespace korvane
