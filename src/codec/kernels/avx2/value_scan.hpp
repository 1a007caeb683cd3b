// The AVX2 set's byte scans of the query walk (generic/query/stats_walk.hpp): 32
// bytes at a time, the last few eight at a time (word_scan.hpp, compiled in
// this set's namespace).
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/generic/query/word_scan.hpp"
#include "codec/kernels/avx2/vectors.hpp"

namespace korvane {
// Measures how far a byte run reaches and counts matching bytes, against one value or between two
// buffers. Each function turns a 32-byte compare into a mask with one bit per byte, then hands the
// remaining 0 to 31 bytes to its word-wise counterpart, so no vector load passes `size`.
inline namespace avx2 {
namespace value_scan {

inline std::size_t equal_prefix(const std::uint8_t* bytes, std::size_t size,
                                std::uint8_t value) noexcept {
    const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
    std::size_t i = 0;
    for (; i + vectors::kLanes <= size; i += vectors::kLanes) {
        const auto equal = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(vectors::load(bytes + i), pattern)));
        if (equal != vectors::kAllLanes) {
            // Bit 0 is the lowest address, so the trailing ones are the bytes still equal: a mask
            // ending in 011111 adds 5.
            return i + static_cast<std::size_t>(std::countr_one(equal));
        }
    }
    // Reached when every full vector matched, so the tail's prefix simply extends i.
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

inline std::uint64_t count_same(const std::uint8_t* a, const std::uint8_t* b,
                                std::size_t size) noexcept {
    std::uint64_t same = 0;
    std::size_t i = 0;
    for (; i + vectors::kLanes <= size; i += vectors::kLanes) {
        // Both buffers must hold `size` bytes; neither needs alignment, as the loads are
        // unaligned.
        same += static_cast<std::uint64_t>(std::popcount(vectors::equal_mask(a + i, b + i)));
    }
    return same + count_same_by_words(a + i, b + i, size - i);
}

}  // namespace value_scan
}  // namespace avx2
}  // namespace korvane
