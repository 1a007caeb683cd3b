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
#include <cstring>

#include "codec/dispatch/simd.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::row_scan {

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

#if KORVANE_USE_AVX2
namespace avx2 {

inline constexpr std::size_t kLanes = 32;
inline constexpr std::uint32_t kAllLanes = 0xFFFFFFFFu;

inline __m256i load(const std::uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit i set when a[i] == b[i], for i in [0, 32).
inline std::uint32_t equal_mask(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(a), load(b))));
}

// True when a[0, 64) equals b[0, 64).
inline bool equal_64(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    const __m256i low = _mm256_cmpeq_epi8(load(a), load(b));
    const __m256i high = _mm256_cmpeq_epi8(load(a + kLanes), load(b + kLanes));
    return _mm256_movemask_epi8(_mm256_and_si256(low, high)) == -1;
}

template <typename OnBoundary>
void visit_bits(std::uint32_t bits, std::size_t base, OnBoundary& on_boundary) {
    while (bits != 0) {
        on_boundary(base + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
    }
}

// Mask bits of a block starting at column `block` that stand for columns
// from `from` on; the block may overlap columns already visited.
inline std::uint32_t columns_from(std::size_t block, std::size_t from) noexcept {
    return kAllLanes << (from - block);  // from - block < 32
}

// A row shorter than a vector plus one, staged with zero padding so that
// full vector loads never leave it.
struct ShortRow {
    alignas(32) std::uint8_t bytes[2 * kLanes] = {};

    ShortRow(const std::uint8_t* row, std::size_t width) noexcept { copy_short(row, width); }

private:
    // Copies width (at most 32) bytes as two possibly overlapping fixed-size
    // moves, which compile to plain loads and stores instead of a call.
    template <std::size_t Half>
    void copy_halves(const std::uint8_t* row, std::size_t width) noexcept {
        std::memcpy(bytes, row, Half);
        std::memcpy(bytes + width - Half, row + width - Half, Half);
    }

    void copy_short(const std::uint8_t* row, std::size_t width) noexcept {
        if (width >= 16) {
            copy_halves<16>(row, width);
        } else if (width >= 8) {
            copy_halves<8>(row, width);
        } else if (width >= 4) {
            copy_halves<4>(row, width);
        } else if (width >= 2) {
            copy_halves<2>(row, width);
        } else if (width == 1) {
            bytes[0] = row[0];
        }
    }
};

// Mask bits of a block at column 1 of a short row that stand for real columns.
inline std::uint32_t short_row_columns(std::size_t width) noexcept {
    return kAllLanes >> (kLanes + 1 - width);  // width in [2, 32]
}

template <typename OnBoundary>
void plain_boundaries(const std::uint8_t* row, std::size_t width, OnBoundary&& on_boundary) {
    if (width <= kLanes) {
        if (width < 2) return;
        const ShortRow staged(row, width);
        const std::uint32_t differ = ~equal_mask(staged.bytes + 1, staged.bytes);
        visit_bits(differ & short_row_columns(width), 1, on_boundary);
        return;
    }
    std::size_t c = 1;
    // Each step reads row[c - 1, c + 32), which stays inside the row.
    for (; c + kLanes <= width; c += kLanes) {
        visit_bits(~equal_mask(row + c, row + c - 1), c, on_boundary);
    }
    if (c < width) {
        // One last block flush with the row's end, overlapping the previous one.
        const std::size_t last = width - kLanes;
        visit_bits(~equal_mask(row + last, row + last - 1) & columns_from(last, c), last,
                   on_boundary);
    }
}

// Boundaries of one 32-column block of a diff row, from the unchanged flags
// of its columns, of the columns just before them, and whether each column
// equals its left neighbour.
inline std::uint32_t diff_block_boundaries(std::uint32_t unchanged, std::uint32_t unchanged_before,
                                           std::uint32_t same_as_left) noexcept {
    return (unchanged ^ unchanged_before) | ~(unchanged | unchanged_before | same_as_left);
}

template <typename OnBoundary>
void short_diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                           OnBoundary& on_boundary) {
    if (width < 2) return;
    const ShortRow p(row, width);
    const ShortRow a(above, width);
    const std::uint32_t unchanged = equal_mask(p.bytes + 1, a.bytes + 1);
    const std::uint32_t unchanged_before = equal_mask(p.bytes, a.bytes);
    const std::uint32_t same_as_left = equal_mask(p.bytes + 1, p.bytes);
    visit_bits(
        diff_block_boundaries(unchanged, unchanged_before, same_as_left) & short_row_columns(width),
        1, on_boundary);
}

// Visits the boundaries of the 32-column block at `block` that fall in
// `wanted`, and returns the unchanged flag of the block's last column.
template <typename OnBoundary>
inline std::uint32_t scan_diff_block(const std::uint8_t* row, const std::uint8_t* above,
                                     std::size_t block, std::uint32_t wanted,
                                     std::uint32_t unchanged_carry, OnBoundary& on_boundary) {
    const std::uint32_t unchanged = equal_mask(row + block, above + block);
    const std::uint32_t unchanged_before = (unchanged << 1) | unchanged_carry;
    if ((unchanged & unchanged_before) != kAllLanes) {  // something changes here
        const std::uint32_t same_as_left = equal_mask(row + block, row + block - 1);
        visit_bits(diff_block_boundaries(unchanged, unchanged_before, same_as_left) & wanted, block,
                   on_boundary);
    }
    return unchanged >> 31;
}

template <typename OnBoundary>
void diff_boundaries(const std::uint8_t* row, const std::uint8_t* above, std::size_t width,
                     OnBoundary&& on_boundary) {
    if (width <= kLanes) {
        short_diff_boundaries(row, above, width, on_boundary);
        return;
    }
    // Unchanged flag of column c - 1, carried into bit 0 of the next block.
    std::uint32_t carry = row[0] == above[0] ? 1u : 0u;
    std::size_t c = 1;
    // Rows mostly repeat the row above: skip equal stretches 64 columns at
    // a time, and look closely only where something changes.
    while (c + 2 * kLanes <= width) {
        if (carry != 0 && equal_64(row + c, above + c)) {
            c += 2 * kLanes;
            continue;
        }
        carry = scan_diff_block(row, above, c, kAllLanes, carry, on_boundary);
        c += kLanes;
    }
    for (; c + kLanes <= width; c += kLanes) {
        carry = scan_diff_block(row, above, c, kAllLanes, carry, on_boundary);
    }
    if (c < width) {
        // One last block flush with the row's end, overlapping the previous one.
        const std::size_t last = width - kLanes;
        const std::uint32_t carry_before_last = row[last - 1] == above[last - 1] ? 1u : 0u;
        scan_diff_block(row, above, last, columns_from(last, c), carry_before_last, on_boundary);
    }
}

}  // namespace avx2
#endif

#if KORVANE_USE_AVX2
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

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::row_scan
