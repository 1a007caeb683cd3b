// The AVX2 set's scans and fills of a row of palette indices, for the wide
// query walk (generic/query/wide_stats_walk.hpp), eight indices at a time.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace korvane {
inline namespace avx2 {
namespace index_scan {

inline constexpr std::size_t kLanes = 8;
inline constexpr std::uint32_t kAllLanes = 0xFF;

// Indices past `size` that the scans may read: the rest of a vector begun
// inside the row, or a whole one for a size of 0. The walk's row keeps
// this much room after its end.
inline constexpr std::size_t kReadsPast = kLanes;

inline __m256i load(const std::uint32_t* indices) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices));
}

// As the scalar set's: whole vectors, so that most runs, shorter than one,
// cost one compare and no loop; lanes past `size` are read but not counted.
inline std::size_t equal_prefix(const std::uint32_t* indices, std::size_t size,
                                std::uint32_t index) noexcept {
    const __m256i pattern = _mm256_set1_epi32(static_cast<int>(index));
    for (std::size_t i = 0;; i += kLanes) {
        const auto equal = static_cast<std::uint32_t>(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(load(indices + i), pattern))));
        if (equal != kAllLanes) {
            return std::min(size, i + static_cast<std::size_t>(std::countr_one(equal)));
        }
        if (size - i <= kLanes) return size;
    }
}

// As the scalar set's: a run shorter than a vector as one masked store,
// others as whole vectors, the last ending where the run ends.
inline void fill(std::uint32_t* indices, std::size_t size, std::uint32_t index) noexcept {
    const __m256i value = _mm256_set1_epi32(static_cast<int>(index));
    if (size < kLanes) {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i wanted = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(size)), lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(indices), wanted, value);
        return;
    }
    for (std::size_t i = 0; i + kLanes < size; i += kLanes) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices + i), value);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices + size - kLanes), value);
}

}  // namespace index_scan
}  // namespace avx2
}  // namespace korvane
