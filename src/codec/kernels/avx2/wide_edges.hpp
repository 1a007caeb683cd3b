// The AVX2 set's row comparisons for wide values (generic/encode/wide_edges.hpp):
// 16, 8 or 4 lanes per compare, and each comparison's lanes gathered into
// one bit per column.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/avx2/vectors.hpp"

namespace korvane {
inline namespace avx2 {
namespace wide_edges {

using vectors::kLanes;  // bytes per vector
using vectors::load;

template <class U>
inline __m256i equal_lanes(__m256i a, __m256i b) noexcept {
    if constexpr (sizeof(U) == 4) {
        return _mm256_cmpeq_epi32(a, b);
    } else {
        return _mm256_cmpeq_epi64(a, b);
    }
}

// Bit i set when column i of a[0, 32 bytes) equals column i of b, for
// 32- and 64-bit columns.
template <class U>
inline std::uint32_t equal_columns(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    const __m256i equal = equal_lanes<U>(load(a), load(b));
    if constexpr (sizeof(U) == 4) {
        return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
    } else {
        return static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(equal)));
    }
}

// 32 columns of 16 bits from two compares: packing the halves to bytes keeps
// one byte per column, in column order once the 64-bit quarters are
// swapped back into place.
inline std::uint32_t equal_block_16(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    const __m256i low = _mm256_cmpeq_epi16(load(a), load(b));
    const __m256i high = _mm256_cmpeq_epi16(load(a + kLanes), load(b + kLanes));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

// Bit i set when column i of the kWideBlock columns at a equals that of b.
template <class U>
inline std::uint32_t equal_block(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    if constexpr (sizeof(U) == 2) {
        return equal_block_16(a, b);
    } else {
        constexpr std::size_t kColumns = kLanes / sizeof(U);
        std::uint32_t bits = 0;
        for (std::size_t v = 0; v < kWideBlock / kColumns; ++v) {
            bits |= equal_columns<U>(a + v * kLanes, b + v * kLanes) << (v * kColumns);
        }
        return bits;
    }
}

template <class U>
inline std::size_t first_change(const std::uint8_t* row, const std::uint8_t* above,
                                std::size_t column, std::size_t width) noexcept {
    constexpr std::size_t kColumns = kLanes / sizeof(U);
    while (column + 2 * kColumns <= width) {
        const std::uint8_t* const a = row + column * sizeof(U);
        const std::uint8_t* const b = above + column * sizeof(U);
        const __m256i low = _mm256_cmpeq_epi8(load(a), load(b));
        const __m256i high = _mm256_cmpeq_epi8(load(a + kLanes), load(b + kLanes));
        const std::uint64_t equal =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
        if (equal != ~std::uint64_t{0}) {
            return column + static_cast<std::size_t>(std::countr_one(equal)) / sizeof(U);
        }
        column += 2 * kColumns;
    }
    while (column < width && value_at<U>(row, column) == value_at<U>(above, column)) ++column;
    return column;
}

template <class U>
inline BlockFlags block_flags(const std::uint8_t* row, const std::uint8_t* above) noexcept {
    return {~equal_block<U>(row, above), ~equal_block<U>(row, row - sizeof(U))};
}

}  // namespace wide_edges
}  // namespace avx2
}  // namespace korvane
