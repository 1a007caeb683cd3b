// The AVX2 set's box update of the query walk for a row counted whole
// (generic/query/stats_walk.hpp): eight values at a time, without a branch.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/generic/query/box_tables.hpp"

namespace korvane {
inline namespace avx2 {
namespace row_boxes {

// The 32-bit lanes of one vector. kPixelValues must be a multiple of this, or the last step of
// mark_row would run past the tables.
inline constexpr std::size_t kValuesPerStep = 8;

inline __m256i load_edges(const std::uint32_t* edges) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(edges));
}

inline void store_edges(std::uint32_t* edges, __m256i lanes) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(edges), lanes);
}

// The low halves of totals[0, 8), in order.
inline __m256i low_halves(const std::uint64_t* totals) noexcept {
    const __m256 first =
        _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(totals)));
    const __m256 second =
        _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(totals + 4)));
    // 0, 2, 4, 6 of each, as 0 1 4 5 | 2 3 6 7 of the totals.
    const __m256i mixed = _mm256_castps_si256(_mm256_shuffle_ps(first, second, 0x88));
    // Swaps the two middle 64-bit quarters, which puts totals 2 and 3 before 4 and 5.
    return _mm256_permute4x64_epi64(mixed, 0xD8);
}

// The largest (smallest) of the eight lanes.
inline std::uint32_t largest(__m256i lanes) noexcept {
    // Each fold compares the vector with a rearranged copy of itself: 128-bit halves swapped, then
    // 64-bit halves, then neighbours. After three folds every lane holds the result, so reading
    // the lowest is enough.
    lanes = _mm256_max_epu32(lanes, _mm256_permute2x128_si256(lanes, lanes, 1));
    lanes = _mm256_max_epu32(lanes, _mm256_shuffle_epi32(lanes, 0x4E));
    lanes = _mm256_max_epu32(lanes, _mm256_shuffle_epi32(lanes, 0xB1));
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(lanes));
}

inline std::uint32_t smallest(__m256i lanes) noexcept {
    lanes = _mm256_min_epu32(lanes, _mm256_permute2x128_si256(lanes, lanes, 1));
    lanes = _mm256_min_epu32(lanes, _mm256_shuffle_epi32(lanes, 0x4E));
    lanes = _mm256_min_epu32(lanes, _mm256_shuffle_epi32(lanes, 0xB1));
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(lanes));
}

// As the scalar set's mark_row.
inline ScanBounds mark_row(const std::uint64_t* totals, BoxTables& boxes, std::uint32_t row,
                           std::uint32_t width) noexcept {
    const __m256i row_lanes = _mm256_set1_epi32(static_cast<int>(row));
    // Bottoms are exclusive, one past the last row that holds the value.
    const __m256i below_lanes = _mm256_set1_epi32(static_cast<int>(row + 1));
    const __m256i width_lanes = _mm256_set1_epi32(static_cast<int>(width));
    __m256i left_end = _mm256_setzero_si256();
    __m256i right_start = width_lanes;
    for (std::size_t value = 0; value < kPixelValues; value += kValuesPerStep) {
        const __m256i total = low_halves(totals + value);
        // All ones in the lanes of the values the row holds.
        const __m256i absent = _mm256_cmpeq_epi32(total, load_edges(&boxes.counted[value]));
        // Stored only after the comparison above, which needs the totals of the previous call. A
        // lane that compares equal gained no pixels in this row.
        store_edges(&boxes.counted[value], total);
        // An absent lane becomes the largest unsigned number, so the minimum leaves its top alone.
        store_edges(&boxes.tops[value], _mm256_min_epu32(load_edges(&boxes.tops[value]),
                                                         _mm256_or_si256(row_lanes, absent)));
        // Absent lanes keep their old bottom and the others take row + 1 without a maximum, so
        // rows must come in ascending order.
        store_edges(&boxes.bottoms[value],
                    _mm256_blendv_epi8(below_lanes, load_edges(&boxes.bottoms[value]), absent));
        // Capped at the width, so a left edge beyond this row cannot push left_end past its end.
        const __m256i left = _mm256_min_epu32(load_edges(&boxes.lefts[value]), width_lanes);
        // Absent lanes count as 0 here and as all ones for right_start, so they affect neither
        // bound.
        left_end = _mm256_max_epu32(left_end, _mm256_andnot_si256(absent, left));
        right_start = _mm256_min_epu32(right_start,
                                       _mm256_or_si256(load_edges(&boxes.rights[value]), absent));
    }
    // No pixel at or after left_end can lower a left edge, and none before right_start can raise a
    // right one. With lefts 3 and 7 and rights 5 and 9 in a row 10 wide, the bounds are 7 and 5.
    // The lefts and rights themselves are not updated here.
    return {largest(left_end), smallest(right_start)};
}

}  // namespace row_boxes
}  // namespace avx2
}  // namespace korvane
