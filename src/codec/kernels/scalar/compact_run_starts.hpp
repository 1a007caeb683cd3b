// The scalar set's run starts for the compact encoder
// (KernelSet::compact_run_starts): stretches of 32 bytes equal to
// themselves shifted by a value skipped with four word compares, as most
// of a mask's pixels lie inside runs, and the others' changed columns
// gathered through a byte per compare, which compilers vectorise, then
// eight bytes into eight bits by one multiply (byte k, 0 or 1, lands on
// bit 56 + k). A branch per pixel mispredicted at every edge.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {
inline namespace scalar {
namespace compact_run_starts {

inline constexpr std::size_t kChunkBytes = 32;

template <class U>
inline U value_at(const std::uint8_t* row, std::size_t column) noexcept {
    U value;
    std::memcpy(&value, row + column * sizeof(U), sizeof value);
    return value;
}

// Whether the 32 bytes at `at` equal the 32 bytes one value before.
template <class U>
inline bool same_as_shifted(const std::uint8_t* at) noexcept {
    std::uint64_t differ = 0;
    for (std::size_t word = 0; word < kChunkBytes / 8; ++word) {
        std::uint64_t here, before;
        std::memcpy(&here, at + 8 * word, 8);
        std::memcpy(&before, at - sizeof(U) + 8 * word, 8);
        differ |= here ^ before;
    }
    return differ == 0;
}

// Bit i set where value i of the chunk at `at` differs from the one before.
template <class U>
inline std::uint32_t changed_mask(const std::uint8_t* at) noexcept {
    constexpr std::size_t kChunk = kChunkBytes / sizeof(U);
    constexpr std::size_t kWords = (kChunk + 7) / 8;
    std::array<std::uint8_t, 8 * kWords> changed{};
    for (std::size_t lane = 0; lane < kChunk; ++lane) {
        changed[lane] =
            static_cast<std::uint8_t>(value_at<U>(at, lane) != value_at<U>(at - sizeof(U), lane));
    }
    std::uint32_t mask = 0;
    for (std::size_t word = 0; word < kWords; ++word) {
        std::uint64_t bytes;
        std::memcpy(&bytes, changed.data() + 8 * word, 8);
        mask |= static_cast<std::uint32_t>((bytes * 0x0102040810204080u) >> 56) << (8 * word);
    }
    return mask;
}

// base + the position of each set bit of `bits`, ascending, four entries a
// step whatever is left (up to three past the end); returns the end of
// what it reported.
inline std::uint32_t* flatten_bits(std::uint32_t bits, std::uint32_t base,
                                   std::uint32_t* out) noexcept {
    std::uint32_t* const end = out + std::popcount(bits);
    while (bits != 0) {
        for (std::size_t step = 0; step < 4; ++step) {
            out[step] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
        }
        out += 4;
    }
    return end;
}

template <class U>
inline std::size_t run_starts(const std::uint8_t* row, std::size_t width,
                              std::uint32_t* starts) noexcept {
    constexpr std::size_t kChunk = kChunkBytes / sizeof(U);
    std::uint32_t* out = starts;
    *out++ = 0;
    std::size_t column = 1;
    for (; column + kChunk <= width; column += kChunk) {
        const std::uint8_t* const at = row + column * sizeof(U);
        if (same_as_shifted<U>(at)) continue;
        out = flatten_bits(changed_mask<U>(at), static_cast<std::uint32_t>(column), out);
    }
    for (; column < width; ++column) {
        if (value_at<U>(row, column) != value_at<U>(row, column - 1)) {
            *out++ = static_cast<std::uint32_t>(column);
        }
    }
    *out = static_cast<std::uint32_t>(width);
    return static_cast<std::size_t>(out - starts);
}

}  // namespace compact_run_starts
}  // namespace scalar
}  // namespace korvane
