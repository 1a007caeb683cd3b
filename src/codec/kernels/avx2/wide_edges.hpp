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

// The block's vectors XORed and ORed together, one test at the end.
template <class U>
inline bool block_differs(const std::uint8_t* row, const std::uint8_t* above) noexcept {
    constexpr std::size_t kVectors = kWideBlock * sizeof(U) / kLanes;
    __m256i differ = _mm256_xor_si256(load(row), load(above));
    for (std::size_t v = 1; v < kVectors; ++v) {
        differ = _mm256_or_si256(
            differ, _mm256_xor_si256(load(row + v * kLanes), load(above + v * kLanes)));
    }
    return _mm256_testz_si256(differ, differ) == 0;
}

template <class U>
inline BlockFlags block_flags(const std::uint8_t* row, const std::uint8_t* above) noexcept {
    return {~equal_block<U>(row, above), ~equal_block<U>(row, row - sizeof(U))};
}

}  // namespace wide_edges
}  // namespace avx2
}  // namespace korvane
