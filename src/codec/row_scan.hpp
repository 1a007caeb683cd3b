// Run-boundary kernels: the only per-pixel work of the encoder.
//
// A boundary is a column c (1 <= c < width) where a new run starts:
//   plain rows: row[c] != row[c - 1]
//   diff rows:  symbol(c) != symbol(c - 1), where symbol(c) is row[c] when
//               it differs from above[c] and the unchanged marker otherwise.
//
// Each kernel calls on_boundary(c) for every boundary, in ascending order.
// It reads row[0, width) and above[0, width) and nothing else, and writes
// nothing. The AVX2 kernels compare 32 columns per step and visit only the
// set bits of the comparison mask; the scalar kernels are their plain
// reference twins, always compiled, so tests and fuzzers can hold the two
// against each other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace korvane::row_scan {

namespace scalar {

template <typename OnBoundary>
void plain_boundaries(const std::uint8_t* row, std::size_t width, std::size_t from,
                      OnBoundary&& on_boundary) {
    for (std::size_t c = from; c < width; ++c) {
        if (row[c] != row[c - 1]) on_boundary(c);
    }
}

template <typename OnBoundary>
void diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                     std::size_t from, OnBoundary&& on_boundary) {
    for (std::size_t c = from; c < width; ++c) {
        const bool changed = row[c] != above[c];
        const bool changed_before = row[c - 1] != above[c - 1];
        if (changed != changed_before || (changed && row[c] != row[c - 1])) on_boundary(c);
    }
}

}  // namespace scalar

#if defined(__AVX2__)
namespace avx2 {

inline constexpr std::size_t kLanes = 32;

inline std::uint32_t equal_mask(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(va, vb)));
}

template <typename OnBoundary>
void visit_bits(std::uint32_t bits, std::size_t base, OnBoundary& on_boundary) {
    while (bits != 0) {
        on_boundary(base + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
    }
}

template <typename OnBoundary>
void plain_boundaries(const std::uint8_t* row, std::size_t width, OnBoundary&& on_boundary) {
    std::size_t c = 1;
    // Each step reads row[c - 1, c + 32), which stays inside the row.
    for (; c + kLanes <= width; c += kLanes) {
        visit_bits(~equal_mask(row + c, row + c - 1), c, on_boundary);
    }
    scalar::plain_boundaries(row, width, c, on_boundary);
}

template <typename OnBoundary>
void diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                     OnBoundary&& on_boundary) {
    std::size_t c = 1;
    // Unchanged flag of column c - 1, carried into bit 0 of the next block.
    std::uint32_t unchanged_carry = row[0] == above[0] ? 1u : 0u;
    for (; c + kLanes <= width; c += kLanes) {
        const std::uint32_t unchanged = equal_mask(row + c, above + c);
        const std::uint32_t unchanged_before = (unchanged << 1) | unchanged_carry;
        unchanged_carry = unchanged >> 31;
        if ((unchanged & unchanged_before) == 0xFFFFFFFFu) continue;  // the common case
        const std::uint32_t same_as_left = equal_mask(row + c, row + c - 1);
        const std::uint32_t boundaries =
            (unchanged ^ unchanged_before) | ~(unchanged | unchanged_before | same_as_left);
        visit_bits(boundaries, c, on_boundary);
    }
    scalar::diff_boundaries(row, above, width, c, on_boundary);
}

}  // namespace avx2
#endif

#if defined(__AVX2__) && !defined(KORVANE_SCALAR_ONLY)
inline constexpr bool kUsesAvx2 = true;

template <typename OnBoundary>
void plain_boundaries(const std::uint8_t* row, std::size_t width, OnBoundary&& on_boundary) {
    avx2::plain_boundaries(row, width, on_boundary);
}

template <typename OnBoundary>
void diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                     OnBoundary&& on_boundary) {
    avx2::diff_boundaries(row, above, width, on_boundary);
}
#else
inline constexpr bool kUsesAvx2 = false;

template <typename OnBoundary>
void plain_boundaries(const std::uint8_t* row, std::size_t width, OnBoundary&& on_boundary) {
    scalar::plain_boundaries(row, width, 1, on_boundary);
}

template <typename OnBoundary>
void diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                     OnBoundary&& on_boundary) {
    scalar::diff_boundaries(row, above, width, 1, on_boundary);
}
#endif

}  // namespace korvane::row_scan
