// The AVX2 set's byte scans of the query walk (query/stats_walk.hpp): 32
// bytes at a time, the last few eight at a time. The scalar set's scans are
// not called for those: an inline function compiled here would be an AVX2
// copy under the name baseline callers use.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/format/little_endian.hpp"
#include "codec/kernels/avx2/vectors.hpp"

namespace korvane::inline avx2::value_scan {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
inline constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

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

inline std::uint64_t count_equal_by_words(const std::uint8_t* bytes, std::size_t size,
                                          std::uint8_t value) noexcept {
    const std::uint64_t pattern = value * kEveryByte;
    std::uint64_t equal = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t x = load_le64(bytes + i) ^ pattern;
        const std::uint64_t nonzero = ((x & kLowSeven) + kLowSeven) | x;
        equal += static_cast<std::uint64_t>(std::popcount(~nonzero & kHighBits));
    }
    for (; i < size; ++i) equal += bytes[i] == value ? 1 : 0;
    return equal;
}

inline std::size_t equal_prefix(const std::uint8_t* bytes, std::size_t size,
                                std::uint8_t value) noexcept {
    const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
    std::size_t i = 0;
    for (; i + vectors::kLanes <= size; i += vectors::kLanes) {
        const auto equal = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(vectors::load(bytes + i), pattern)));
        if (equal != vectors::kAllLanes) {
            return i + static_cast<std::size_t>(std::countr_one(equal));
        }
    }
    return i + equal_prefix_by_words(bytes + i, size - i, value);
}

inline std::uint64_t count_equal(const std::uint8_t* bytes, std::size_t size,
                                 std::uint8_t value) noexcept {
    const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
    std::uint64_t equal = 0;
    std::size_t i = 0;
    for (; i + vectors::kLanes <= size; i += vectors::kLanes) {
        const auto lanes = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(vectors::load(bytes + i), pattern)));
        equal += static_cast<std::uint64_t>(std::popcount(lanes));
    }
    return equal + count_equal_by_words(bytes + i, size - i, value);
}

}  // namespace korvane::inline avx2::value_scan
