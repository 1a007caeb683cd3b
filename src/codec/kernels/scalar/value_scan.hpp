// The scalar set's byte scans of the query walk (query/stats_walk.hpp):
// eight bytes at a time in a general register.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/format/little_endian.hpp"

namespace korvane::inline scalar::value_scan {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
inline constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline std::size_t equal_prefix(const std::uint8_t* bytes, std::size_t size,
                                std::uint8_t value) noexcept {
    const std::uint64_t pattern = value * kEveryByte;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t differing = load_le64(bytes + i) ^ pattern;
        if (differing != 0) return i + static_cast<std::size_t>(std::countr_zero(differing)) / 8;
    }
    while (i < size && bytes[i] == value) ++i;
    return i;
}

inline std::uint64_t count_equal(const std::uint8_t* bytes, std::size_t size,
                                 std::uint8_t value) noexcept {
    const std::uint64_t pattern = value * kEveryByte;
    std::uint64_t equal = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t x = load_le64(bytes + i) ^ pattern;
        // The high bit of each byte of x that is not 0, without carries
        // between bytes.
        const std::uint64_t nonzero = ((x & kLowSeven) + kLowSeven) | x;
        equal += static_cast<std::uint64_t>(std::popcount(~nonzero & kHighBits));
    }
    for (; i < size; ++i) equal += bytes[i] == value ? 1 : 0;
    return equal;
}

}  // namespace korvane::inline scalar::value_scan
