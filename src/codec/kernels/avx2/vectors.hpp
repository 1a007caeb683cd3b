// The AVX2 set's building blocks for comparing rows 32 columns at a time,
// shared by its kernels.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {
inline namespace avx2 {
namespace vectors {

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

}  // namespace vectors
}  // namespace avx2
}  // namespace korvane
