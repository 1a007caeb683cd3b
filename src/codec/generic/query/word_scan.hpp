// The query walk's byte scans eight bytes at a time in a general register:
// the scalar set's scans, and the AVX2 set's for the tail of a vector loop.
// Compiled once per set, in its namespace (kernel_namespace.hpp), so that
// no AVX2 copy of these inline functions can reach a scalar caller.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/format/little_endian.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace value_scan {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
inline constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// How many of the first `size` bytes equal `value` before the first that
// does not.
inline std::size_t equal_prefix_by_words(const std::uint8_t* bytes, std::size_t size,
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

// How many of the first `size` bytes equal `value`.
inline std::uint64_t count_equal_by_words(const std::uint8_t* bytes, std::size_t size,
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

// How many of the first `size` bytes of `a` equal the byte of `b` at the
// same place.
inline std::uint64_t count_same_by_words(const std::uint8_t* a, const std::uint8_t* b,
                                         std::size_t size) noexcept {
    std::uint64_t same = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t x = load_le64(a + i) ^ load_le64(b + i);
        const std::uint64_t nonzero = ((x & kLowSeven) + kLowSeven) | x;
        same += static_cast<std::uint64_t>(std::popcount(~nonzero & kHighBits));
    }
    for (; i < size; ++i) same += a[i] == b[i] ? 1 : 0;
    return same;
}

}  // namespace value_scan
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
